#pragma once
// The process's file-creation mask. The agent and the company tool make everything
// they create this user's alone (umask 0077: files 0600, folders 0700); files that other
// computers' agents read from a shared SYNC folder (sync and heartbeat files) get the
// mode the user's own mask gives: 0666 & ~OriginalUmask().

namespace krna {

// Sets the mask to 0077, keeping the one the process started with. Call once, early in
// main(), before any thread is started.
void RestrictUmask();

// The mask the process started with (the current one when RestrictUmask was not called).
unsigned OriginalUmask();

// The mode of a file meant for other users' agents: 0666 & ~OriginalUmask().
unsigned SharedFileMode();

}  // namespace krna
