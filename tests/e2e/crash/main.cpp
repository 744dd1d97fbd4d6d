// e2e_crash_campaign: the crash harness that proves the exchange exactly-once (see
// Campaign.h and Ledger.h). Exit code 0 when every check held, 1 when one did not, 2 on a
// wrong command line, 77 when --pg is asked for and there is no test server.
#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <cstdio>
#include <optional>

#include "Campaign.h"

using namespace krna::e2e::crash;

namespace {

// The caller picks the stream: stdout when help was asked for, where main returns 0, and stderr
// after a bad option, where it returns 2.
void Usage(FILE* to)
{
    // The defaults quoted here are plain text, not read from Options, so a changed default has to
    // be changed here as well.
    std::fputs(
        "Usage: e2e_crash_campaign [--seed S] [--kills N] [--rounds N] [--max-rounds N]\n"
        "                          [--converge-rounds N] [--kill-percent P] [--reset-percent P]\n"
        "                          [--no-overlap] [--pg] [--share KIND] [--keep] [--verbose]\n"
        "Runs a main system and two roaming workstations as real agent processes, makes random\n"
        "edits on every side, kills half of the passes at a random instant, then runs clean\n"
        "passes until quiet and checks that nothing was lost or applied twice.\n"
        "  --seed S            the random seed (default: from the clock; always printed)\n"
        "  --kills N           kill this many passes before the clean passes (default 12)\n"
        "  --max-rounds N      stop making rounds after N (default 400)\n"
        "  --rounds N          with --kills 0: make N rounds\n"
        "  --kill-percent P    chance of a pass being killed, in percent (default 50)\n"
        "  --reset-percent P   chance per workstation and round of a sync reset request (default 4)\n"
        "  --no-overlap        one pass at a time (default: main and workstation passes overlap)\n"
        "  --converge-rounds N clean rounds allowed to reach quiet (default 30)\n"
        "  --pg                the main company on the test PostgreSQL server (KRNA_TEST_PG_URL),\n"
        "                      with a second writer holding transactions open across main passes\n"
        "  --share KIND        the SYNC folder: local (default), smb (a Samba share on loopback, each\n"
        "                      computer its own smbnetfs mount) or syncthing (each computer its own\n"
        "                      copy, replicated by Syncthing instances on loopback); skipped (77)\n"
        "                      when that share cannot be set up here\n"
        "  --keep              keep the campaign's folder (it is kept anyway when a check fails)\n"
        "  --verbose           a line per round\n"
        "Prints FIGURES and KILLSTEP lines at the end.\n",
        to);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Child processes inherit this environment by default, so a Qt GUI program started from here
    // needs no display. Setting it after the application object is early enough, because
    // QCoreApplication loads no platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Options o;
    // The remainder keeps the default seed between 0 and 1000000006, short enough to copy from the
    // FIGURES line back into --seed.
    o.seed = static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch() % 1000000007);
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        // This reference stays on the option itself when number() or --share moves i on to the
        // value, so the error message below names the option and not its value.
        const QString& a = args[i];
        // Takes the next argument as the option's value and steps i past it. A missing value, text
        // that is not a whole number, or a negative number gives false; the option's branch is
        // then not taken and the chain ends in the final else. "--kills 12" stores 12, while
        // "--kills -1" and a trailing "--kills" both exit with 2.
        auto number = [&](long long* out) {
            bool ok = false;
            if (i + 1 < args.size())
                *out = args[++i].toLongLong(&ok);
            return ok && *out >= 0;
        };
        long long n = 0;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            Usage(stdout);
            return 0;
        } else if (a == QLatin1String("--seed") && number(&n)) {
            o.seed = static_cast<std::uint64_t>(n);
        } else if (a == QLatin1String("--kills") && number(&n)) {
            o.kills = static_cast<int>(n);
        } else if (a == QLatin1String("--max-rounds") && number(&n)) {
            o.maxRounds = static_cast<int>(n);
        } else if (a == QLatin1String("--converge-rounds") && number(&n)) {
            o.convergeRounds = static_cast<int>(n);
        } else if (a == QLatin1String("--rounds") && number(&n)) {
            o.rounds = static_cast<int>(n);
        } else if (a == QLatin1String("--kill-percent") && number(&n)) {
            // Whole percents become a fraction: 50 gives 0.5. "2.5" is refused, since number()
            // reads integers only.
            o.killChance = static_cast<double>(n) / 100.0;
        } else if (a == QLatin1String("--reset-percent") && number(&n)) {
            o.resetChance = static_cast<double>(n) / 100.0;
        } else if (a == QLatin1String("--no-overlap")) {
            o.overlap = false;
        } else if (a == QLatin1String("--pg")) {
            o.postgres = true;
        } else if (a == QLatin1String("--share") && i + 1 < args.size()) {
            // The bounds test in the condition makes this step of i valid. A --share with nothing
            // after it falls through to the general error, while an unknown kind gets its own
            // message; both return 2.
            const std::optional<krna::test::ShareKind> kind = krna::test::ParseShareKind(args[++i]);
            if (!kind) {
                std::fprintf(stderr, "e2e_crash_campaign: --share takes local, smb or syncthing\n");
                return 2;
            }
            o.share = *kind;
        } else if (a == QLatin1String("--keep")) {
            o.keep = true;
        } else if (a == QLatin1String("--verbose")) {
            o.verbose = true;
        } else {
            std::fprintf(stderr, "e2e_crash_campaign: unknown or incomplete option '%s'\n",
                         a.toLocal8Bit().constData());
            Usage(stderr);
            return 2;
        }
    }
    // Checked after the whole command line is read, so the place of --pg among the options does
    // not matter. An unset variable and one holding only spaces count the same.
    if (o.postgres && qEnvironmentVariable("KRNA_TEST_PG_URL").trimmed().isEmpty()) {
        std::puts("e2e_crash_campaign: no test PostgreSQL server (KRNA_TEST_PG_URL); skipped");
        return 77;  // the test command's "skipped"
    }
    const Figures f = RunCampaign(o);
    // Tested before any figures are printed, so a skipped run shows neither PASS nor FAIL.
    if (f.shareMissing) {
        std::puts("e2e_crash_campaign: the share cannot be set up here; skipped");
        return 77;
    }
    // The count comes before the step name, so a name containing spaces can still be read as the
    // rest of the line.
    for (const auto& [step, count] : f.killSteps)
        std::printf("KILLSTEP %d %s\n", count, step.toLocal8Bit().constData());
    // The arguments must follow the order of the names in the format. The seed is cast because
    // %llu needs exactly unsigned long long, which std::uint64_t is not on every platform.
    std::printf(
        "FIGURES seed=%llu engine=%s rounds=%d passes=%d kills=%d edits=%d inserts=%d updates=%d deletes=%d "
        "held=%d resets=%d lost=%d stale=%d diverged=%d unequal=%d waiting=%d debris=%d stuck=%d numbers=%d failed=%d "
        "deferred=%d converge=%d share=%s conflicts=%d unsettled=%d "
        "result=%s\n",
        static_cast<unsigned long long>(o.seed), o.postgres ? "postgresql" : "sqlite", f.rounds, f.passes, f.kills,
        f.edits, f.inserts, f.updates, f.deletes, f.heldTransactions, f.resets, f.lost, f.stale, f.diverged,
        f.unequalPairs, f.filesWaiting, f.debris, f.stuckCompanies, f.numbersTwice, f.failedPasses, f.deferredPasses,
        f.roundsToConverge, krna::test::ShareKindName(o.share).toLocal8Bit().constData(), f.conflictCopies, f.unsettled,
        f.ok() ? "PASS" : "FAIL");
    std::fflush(stdout);
    // The same f.ok() decides the printed result and the exit code, so the two agree.
    return f.ok() ? 0 : 1;
}
