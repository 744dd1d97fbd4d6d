#pragma once
// How far this computer's clock is from the clock of a SYNC folder's share.
//
// Every computer of a company judges the age of sync files, heartbeats and stalls by the
// times the share gives the files in the SYNC folder; a laptop whose clock or time zone
// is wrong sees those ages wrong, and a schedule it wrote under the wrong clock may lie
// days ahead. The check writes one small file into the folder, reads the time the share
// gave it and compares it with krna::Clock at the moment of writing (both in UTC, so a
// time zone change is no difference). The file is named ".~clock-<hex>.tmp": dot first
// and no ".zip" or ".rhb" end, so no reader of the folder lists it; it is deleted at once.
#include <QDateTime>
#include <QString>
#include <optional>

namespace krna {

// The share's clock minus this computer's, in seconds (positive: this computer's clock
// is behind); nothing when the folder cannot be written or gives no file time. A difference
// smaller than the time the write took counts as none.
std::optional<qint64> SyncFolderClockOffset(const QString& syncFolder);

// Minutes of difference between this computer's clock and a SYNC folder's before it is
// reported (the setting "ClockSkewMinutes", default 10; 0 switches the check off).
qint64 ClockSkewMarginSeconds();

// "This computer's clock is 2 days 3 hours ahead of the clock of the SYNC folder '…'".
QString ClockSkewLine(const QString& syncFolder, qint64 offsetSeconds);

// A duration for a person: "2 days 3 hours", "5 hours 10 minutes", "12 minutes", "40 seconds".
QString DurationText(qint64 seconds);

}  // namespace krna
