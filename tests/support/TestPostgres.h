#pragma once
// The test PostgreSQL server: its address comes in KRNA_TEST_PG_URL (set by
// scripts/test.sh, which starts a throw-away server on loopback). Cases that need it
// are skipped when it is not set (KRNA_SKIP_UNLESS_ENGINE, Engines.h).
#include <QString>

namespace krna::test {

bool PostgresAvailable();

// Creates a fresh empty database "<prefix>_<random>" on the test server and returns its
// connection string (postgresql://user@host:port/name). Empty, with ADD_FAILURE(),
// when the server is not available or the database cannot be made.
QString NewPostgresDatabase(const QString& prefix);

}  // namespace krna::test
