// krna5admin's command line: parses the arguments and runs one command.
#include <QSet>
#include <QTextStream>
#include <map>

#include "admin/AdminTool.h"

namespace krna::Admin {

namespace {

// Exit code 1 covers more than errors: compare returns it when the copies differ and fleet when a
// row needs attention.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// Also returned by compare when it can't read a copy, since 1 already means "the copies differ"
// there.
constexpr int kExitUsage = 2;

// One entry of the command table. Parse reads the option lists to decide what is accepted, and the
// help texts come from the same entry. Entries are filled by position, so a new field has to be
// added to every entry in the same order.
struct Command {
    const char* name;
    // Names are stored without the leading dashes, as Parse looks them up after cutting those off.
    // Parse lets any of them repeat; whether the repeats matter depends on how the command's
    // branch reads them.
    QStringList valueOptions;  // --option VALUE (may repeat where the command says so)
    QStringList flags;         // --flag
    // When true, the first free word ends option parsing, so the command's options must stand
    // before it.
    bool positional;           // takes free words (sql: the statement)
    // Starts with the command name but not the program name; the callers put "krna5admin " in
    // front.
    QString usage;
    QString help;
};

// Shared tail of the help of create-main and create-roaming. Commands() copies it in when it
// builds its table, so that function must not run before this file's globals are set up.
const QString kDatabaseHelp = QStringLiteral(
    "  DB is sqlite:PATH (a new file is made) or postgresql://user@host[:port]/name (a missing\n"
    "  database is created when the server allows it). A password never goes into the URL: the\n"
    "  pointer file is plain text; keep it in ~/.pgpass (or the file PGPASSFILE names).\n");

// The table that drives lookup, parsing and help. A new command needs an entry here and a branch
// in RunCommandLine: with the entry alone it would parse, then end with exit code 1 and an empty
// error text. ToolHelp lists the commands in this order.
const std::vector<Command>& Commands()
{
    // Built on the first call and kept until the program ends, so RunCommandLine can hold a
    // pointer to an entry.
    static const std::vector<Command> commands = {
        {"create-main",
         {QStringLiteral("psd"), QStringLiteral("database"), QStringLiteral("name"), QStringLiteral("sync-folder")},
         {},
         false,
         QStringLiteral("create-main --psd FILE --database DB --name NAME --sync-folder DIR"),
         QStringLiteral("Creates a new main company: the database schema, the Company row (CompanyType 1,\n"
                        "a new UniqueID, SyncState 0), the options EnableSync = 1 and SyncComputerName =\n"
                        "this computer's name, the pointer file FILE (UFL:Sync = DIR) and DIR itself.\n"
                        "The folder of FILE is recorded as the agent's companies folder (\"UFL:Companies\")\n"
                        "when none is recorded yet.\n") +
             kDatabaseHelp},
        {"create-roaming",
         {QStringLiteral("psd"), QStringLiteral("database"), QStringLiteral("main"), QStringLiteral("name"),
          QStringLiteral("sync-folder"), QStringLiteral("profile")},
         {QStringLiteral("create-sync-folder")},
         false,
         QStringLiteral("create-roaming --psd FILE --database DB --main MAINPSD --name NAME --sync-folder DIR "
                        "[--profile PROFILE] [--create-sync-folder]"),
         QStringLiteral("Registers roaming workstation NAME on the main company of MAINPSD (its database must\n"
                        "be reachable from here): a RoamingWorkstations row with a new UniqueID, SyncState 0\n"
                        "and the lowest free ReferenceCode of 1..255. Then creates the empty roaming copy in\n"
                        "DB (CompanyType 2, that UniqueID, the company's name, SyncState 1 = initial sync\n"
                        "due, NAME kept as its workstation name), its pointer file FILE, and marks this\n"
                        "computer's settings profile (default: the default profile) as a roaming workstation.\n"
                        "The folder of FILE is recorded as the agent's companies folder (\"UFL:Companies\")\n"
                        "when none is recorded yet.\n"
                        "DIR must exist and be writable (a missing DIR is usually a share that is not\n"
                        "mounted); --create-sync-folder makes it.\n") +
             kDatabaseHelp},
        {"remove-roaming",
         {QStringLiteral("main"), QStringLiteral("name")},
         {QStringLiteral("force")},
         false,
         QStringLiteral("remove-roaming --main MAINPSD --name NAME [--force]"),
         QStringLiteral("Unregisters roaming workstation NAME (or its UniqueID) from the main company of\n"
                        "MAINPSD, so that it can be registered again with create-roaming. Refused while\n"
                        "sync files addressed to it wait in the SYNC folder or its initial sync or reset is\n"
                        "under way, unless --force is given.\n")},
        {"set-sync-computer",
         {QStringLiteral("psd")},
         {},
         true,
         QStringLiteral("set-sync-computer --psd FILE [NAME]"),
         QStringLiteral("Names the computer that syncs the main company of FILE (option SyncComputerName;\n"
                        "default: this computer) and enables sync for it. Only that computer's agent\n"
                        "syncs the company on the main side.\n")},
        {"settings",
         {},
         {},
         true,
         QStringLiteral("settings [NAME [VALUE]]"),
         QStringLiteral("Shows the agent's settings (those of its window: SyncFrequency, DebugSyncAgent,\n"
                        "KeepSyncFiles, EnableHeartbeat, BackupOrderData, ManageDeleting, and the companies\n"
                        "folder UFL:Companies), one NAME=VALUE line each; with NAME its value; with NAME\n"
                        "VALUE sets it (SyncFrequency 1..60 minutes, the others 0 or 1, UFL:Companies an\n"
                        "existing folder). A running tray agent takes a new SyncFrequency at its next start.\n")},
        {"sql",
         {QStringLiteral("psd")},
         {QStringLiteral("progress")},
         true,
         QStringLiteral("sql --psd FILE [--progress] STATEMENT"),
         QStringLiteral("Runs one statement on the company's database (SQL Server dialect as the agent writes\n"
                        "it: DATEADD, GETUTCDATE and 'yyyymmdd hh:nn:ss' dates are translated). A SELECT\n"
                        "prints a header line and one line per row, tab-separated (NULL as NULL, binary as\n"
                        "0x + hex, tabs and line breaks as \\t \\n); other statements print the row count.\n"
                        "--progress tells on standard error when the statement starts, every 10000 rows a\n"
                        "SELECT gives, and when it is done.\n")},
        {"reset",
         {QStringLiteral("psd")},
         {},
         false,
         QStringLiteral("reset --psd FILE"),
         QStringLiteral("Requests a sync reset on a roaming copy: its SyncState becomes 5 (ResetDue); the\n"
                        "agent sends the request on its next run.\n")},
        {"seed",
         {QStringLiteral("psd"), QStringLiteral("rows"), QStringLiteral("random-seed")},
         {QStringLiteral("no-journal"), QStringLiteral("progress")},
         false,
         QStringLiteral("seed --psd FILE --rows N [--no-journal] [--random-seed S] [--progress]"),
         QStringLiteral("Fills the company with sample data, in one transaction: lookup tables (only while\n"
                        "empty), N customers, customer addresses, customer activity, products, product\n"
                        "vendors, product activity, measurements and orders (with items), and fewer\n"
                        "employees, vendors, purchase orders and attachments. Every third activity row is\n"
                        "older than 30 days; attachments have binary content and AttachmentType 1 to 4.\n"
                        "--no-journal writes no AuditLog entries for the new rows. --progress names each\n"
                        "table on standard error as it is filled.\n")},
        {"compare",
         {QStringLiteral("psd")},
         {QStringLiteral("strict"), QStringLiteral("verbose"), QStringLiteral("json"), QStringLiteral("progress")},
         false,
         QStringLiteral("compare --psd A --psd B [--strict] [--verbose] [--json] [--progress]"),
         CompareRules()},
        {"rejected",
         {QStringLiteral("psd"), QStringLiteral("retry"), QStringLiteral("set"), QStringLiteral("set-null")},
         {},
         false,
         QStringLiteral("rejected --psd FILE [--retry ID [--set COLUMN=VALUE]... [--set-null COLUMN]...]"),
         QStringLiteral("Lists the rows of sync files that this company's database refused (a value of the\n"
                        "wrong type, a broken constraint): the rest of each file was applied, and each refused\n"
                        "row is kept whole with its file, its sender and the reason. --retry ID applies row ID\n"
                        "again once the cause is mended; --set and --set-null mend its values first (VALUE is\n"
                        "taken as the column's type; binary as hex). The row goes in whole or nothing changes.\n")},
        {"conflicts",
         {QStringLiteral("psd"), QStringLiteral("restore"), QStringLiteral("clear")},
         {QStringLiteral("json")},
         false,
         QStringLiteral("conflicts --psd FILE [--json] [--restore ID | --clear ID]"),
         QStringLiteral("Lists the edits that lost when two computers changed the same field of a record, or\n"
                        "one deleted a record the other edited (the change that reaches the main system last\n"
                        "wins on every copy; see docs/conflicts.md): the record, the field, the value kept and\n"
                        "the value lost, who made each and when. --restore ID brings the losing side back as a\n"
                        "new edit of this copy, which then travels to every copy; --clear ID puts one away.\n")},
        {"upgrade",
         {QStringLiteral("psd")},
         {},
         false,
         QStringLiteral("upgrade --psd FILE"),
         QStringLiteral("Adds what this version of the agent keeps in the company database, in one\n"
                        "transaction: its own tables (RejectedRows, SyncSenders, ...), the exchange generation\n"
                        "and the journal's origin. The business application's tables and their column types\n"
                        "are left as they are; every change takes a moment whatever the size of the database.\n"
                        "The agent does the same on the computer that syncs the company.\n")},
        {"fleet",
         {QStringLiteral("psd")},
         {QStringLiteral("json")},
         false,
         QStringLiteral("fleet --psd MAIN [--json]"),
         QStringLiteral("One row per roaming workstation of the main company: its state, when a file of it was\n"
                        "last applied, the files waiting for it in the SYNC folder and from it behind a missing\n"
                        "one (count and oldest age), its agent version and whether it needs attention (a stall,\n"
                        "or silent or not taking its files for \"SilenceHours\", default 24), then what needs\n"
                        "attention and each workstation's last event. --json prints the same as one JSON\n"
                        "object (docs/formats/fleet-json.md). Exit 1 when a row needs attention.\n")},
        {"status",
         {QStringLiteral("psd")},
         {QStringLiteral("json")},
         false,
         QStringLiteral("status --psd FILE [--json]"),
         QStringLiteral("Shows the company's name and type, its sync state (number and name), counters,\n"
                        "LastAuditID and the journal's high-water mark (MAX(ID) of AuditLog); on a main\n"
                        "company one line per roaming workstation (name, state, counters, LastReceivedFrom,\n"
                        "LastSentTo). --json prints the same as one JSON object.\n")},
    };
    return commands;
}

QString ToolHelp()
{
    QString text = QStringLiteral(
        "krna5admin: the company tool of the roaming workstation sync.\n\n"
        "Usage: krna5admin COMMAND [OPTIONS]\n"
        "       krna5admin COMMAND --help\n"
        "       krna5admin --version\n\nCommands:\n");
    // Takes the usage lines from the table, so a command added there shows up here without further
    // work.
    for (const Command& command : Commands()) text += QStringLiteral("  ") + command.usage + QLatin1Char('\n');
    text += QStringLiteral(
        "\nData are changed with `sql`. Errors are reported as one line on standard error with a\n"
        "non-zero exit code (1: the command failed, 2: the command line is wrong).\n");
    return text;
}

// What Parse found, not yet checked for required options or for numbers; that is left to
// RunCommandLine.
struct Parsed {
    // Every value of an option in the order given. An option that was not given has no entry, so
    // look it up with find or One.
    std::map<QString, QStringList> values;
    QSet<QString> flags;
    // The free words, filled only for commands with positional set.
    QStringList words;
    bool help = false;
};

// False with *error set for an unknown or incomplete option.
bool Parse(const Command& command, const QStringList& args, Parsed* out, QString* error)
{
    // The index also moves inside the body, when an option takes the next argument as its value.
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Parsing goes on after --help, so a wrong option behind it is still an error: `reset
        // --help --bogus` ends with exit code 2, not with the help.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            out->help = true;
            continue;
        }
        // Only a double dash marks an option; apart from -h, a word such as -5 counts as a free
        // word. A bare -- ends the options by hand, which lets a statement begin with two dashes.
        if (!arg.startsWith(QLatin1String("--")) || arg == QLatin1String("--")) {
            // A bare -- is refused here too when the command takes no free words.
            if (!command.positional) {
                *error = QStringLiteral("Unexpected argument '%1'.").arg(arg);
                return false;
            }
            // Everything from the first free word on is the statement, options included.
            out->words = args.mid(arg == QLatin1String("--") ? i + 1 : i);
            return true;
        }
        QString name = arg.mid(2);
        QString value;
        bool hasValue = false;
        // Splits at the first equals sign only, so a value may contain more of them:
        // `--set=City=Rome` gives the option set with the value City=Rome.
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
            // Kept apart from the value because `--name=` gives an empty value on purpose and must
            // not swallow the next argument.
            hasValue = true;
        }
        // A flag written with a value falls through to the check below and is refused as unknown:
        // `status --json=1` reports '--json'.
        if (command.flags.contains(name) && !hasValue) {
            out->flags.insert(name);
            continue;
        }
        if (!command.valueOptions.contains(name)) {
            *error = QStringLiteral("Unknown option '--%1' for %2.").arg(name, QString::fromLatin1(command.name));
            return false;
        }
        if (!hasValue) {
            // Only the end of the arguments counts as a missing value. The next argument is taken
            // whatever it looks like, so `--psd --json` makes "--json" the value of psd.
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("The option '--%1' needs a value.").arg(name);
                return false;
            }
            // Moves the index past the value, or the loop would read it again as an option or a
            // free word.
            value = args[++i];
        }
        out->values[name].append(value);
    }
    return true;
}

// Returns the last value given, so a repeated option overrides the earlier one. The result is a
// null string when the option is absent; callers test isEmpty(), which treats `--name=` and no
// --name alike. Options whose repeats count are read from parsed.values instead.
QString One(const Parsed& parsed, const char* name)
{
    const auto it = parsed.values.find(QString::fromLatin1(name));
    return it == parsed.values.end() || it->second.isEmpty() ? QString() : it->second.back();
}

}  // namespace

// Expects the arguments without the program name, so the first one is the command. It finds the
// table entry, runs Parse, answers --help, then calls the function of that command. Results go to
// out and errors and progress to err, so out can be piped. The return value is the exit code, and
// each way out flushes the stream it wrote to.
int RunCommandLine(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    // Recognized as the first argument only; after a command name, Parse treats it as an unknown
    // option.
    if (!arguments.isEmpty() && arguments.front() == QLatin1String("--version")) {
        out << "krna5admin " << KRNA_VERSION_TEXT << '\n';
        out.flush();
        return kExitOk;
    }
    if (arguments.isEmpty() || arguments.front() == QLatin1String("--help") ||
        arguments.front() == QLatin1String("-h") || arguments.front() == QLatin1String("help")) {
        // Rewrites `help seed` as `seed --help` and starts over, so both forms print the same text
        // and an unknown name gets the usual error. Words after the second are ignored.
        if (arguments.size() >= 2 && arguments.front() == QLatin1String("help"))
            return RunCommandLine({arguments[1], QStringLiteral("--help")}, out, err);
        out << ToolHelp();
        out.flush();
        // Running the tool with no arguments prints the same help but counts as a wrong command
        // line (2), so a script that lost its arguments notices.
        return arguments.isEmpty() ? kExitUsage : kExitOk;
    }
    const QString name = arguments.front();
    const Command* command = nullptr;
    // The match is exact and case-sensitive. The loop runs on after a hit, so names in the table
    // must be unique: with a duplicate the last entry would win.
    for (const Command& candidate : Commands())
        if (name == QLatin1String(candidate.name))
            command = &candidate;
    if (!command) {
        err << "krna5admin: unknown command '" << name << "' (see krna5admin --help)\n";
        err.flush();
        return kExitUsage;
    }

    Parsed parsed;
    QString error;
    // Drops the command name, which Parse doesn't expect among its arguments.
    if (!Parse(*command, arguments.mid(1), &parsed, &error)) {
        err << "krna5admin " << name << ": " << error << " Usage: krna5admin " << command->usage << '\n';
        err.flush();
        return kExitUsage;
    }
    // Answered before the checks for required options, so `create-main --help` works without
    // --psd.
    if (parsed.help) {
        out << "Usage: krna5admin " << command->usage << "\n\n" << command->help;
        out.flush();
        return kExitOk;
    }

    // Writes the one error line and hands back the exit code, so that a branch can end with
    // `return failed(...)`.
    auto failed = [&](const QString& text, int code = kExitFailed) {
        err << "krna5admin " << name << ": " << text << '\n';
        err.flush();
        return code;
    };
    // For a wrong command line: adds the usage text to the same line and returns 2 instead of 1.
    auto usage = [&](const QString& text) {
        return failed(text + QStringLiteral(" Usage: krna5admin ") + command->usage, kExitUsage);
    };
    // With several --psd options this is the last one. The compare branch needs both and reads the
    // list itself.
    const QString psd = One(parsed, "psd");
    // compare checks its two --psd options itself; settings and remove-roaming have no such option
    // in the table. A new command without --psd must be added here, or it can never get past the
    // next check.
    const bool needsPsd = name != QLatin1String("compare") && name != QLatin1String("settings") &&
                          name != QLatin1String("remove-roaming");
    if (needsPsd && psd.isEmpty())
        return usage(QStringLiteral("The option --psd is required."));

    // The branches fill output, error and ok, and the end of the function prints them. Output is
    // shown only when ok is true; what a failed command left in it is dropped.
    QString output;
    bool ok = false;
    if (name == QLatin1String("create-main")) {
        QString id;
        QStringList notes;
        // The options are filled by position, so this order must match the fields of the struct.
        // Of the options of create-main only --psd was checked above; a missing --name or
        // --database arrives as an empty string.
        ok = CreateMain({psd, One(parsed, "database"), One(parsed, "name"), One(parsed, "sync-folder")}, &error, &id,
                        &notes);
        if (ok) {
            output = QStringLiteral("Created main company '%1' (%2) in '%3'.\n").arg(One(parsed, "name"), id, psd);
            for (const QString& note : notes) output += note + QLatin1Char('\n');
        }
    } else if (name == QLatin1String("create-roaming")) {
        QString id;
        QStringList notes;
        // Seven values by position, with the flag last. Several neighbours are plain strings, so
        // swapping two of them would still compile.
        ok = CreateRoaming(
            {psd, One(parsed, "database"), One(parsed, "main"), One(parsed, "name"), One(parsed, "sync-folder"),
             One(parsed, "profile"), parsed.flags.contains(QStringLiteral("create-sync-folder"))},
            &error, &id, &notes);
        if (ok) {
            output =
                QStringLiteral("Created roaming workstation '%1' (%2) in '%3'.\n").arg(One(parsed, "name"), id, psd);
            for (const QString& note : notes) output += note + QLatin1Char('\n');
        }
    } else if (name == QLatin1String("remove-roaming")) {
        // The company comes from --main here; psd is empty for this command.
        ok = RemoveRoaming({One(parsed, "main"), One(parsed, "name"), parsed.flags.contains(QStringLiteral("force"))},
                           &output, &error);
    } else if (name == QLatin1String("set-sync-computer")) {
        if (parsed.words.size() > 1)
            return usage(QStringLiteral("set-sync-computer takes at most one NAME."));
        // value(0) gives a null string when no NAME was given, where indexing the empty list would
        // be out of range.
        ok = SetSyncComputer(psd, parsed.words.value(0), &output, &error);
    } else if (name == QLatin1String("settings")) {
        if (parsed.words.size() > 2)
            return usage(QStringLiteral("settings takes NAME and VALUE at most."));
        // Keeps "no VALUE" apart from an empty one: `settings NAME` leaves it unset, while
        // `settings NAME ""` passes an empty string to be set.
        std::optional<QString> value;
        if (parsed.words.size() == 2)
            value = parsed.words[1];
        ok = Settings(parsed.words.value(0), value, &output, &error);
    } else if (name == QLatin1String("sql")) {
        if (parsed.words.isEmpty())
            return usage(QStringLiteral("No statement was given."));
        // Stays an empty function without --progress. With it, the messages go to err, so that the
        // rows on out remain plain tab-separated text.
        std::function<void(qint64, bool)> progress;
        if (parsed.flags.contains(QStringLiteral("progress")))
            progress = [&err](qint64 rows, bool done) {
                // A negative count stands for the start of the statement, so it is tested before
                // done.
                if (rows < 0)
                    err << QStringLiteral("Running the statement...\n");
                else if (done)
                    err << QStringLiteral("Done (%1 rows).\n").arg(rows);
                else
                    err << QStringLiteral("Reading rows (%1 so far)...\n").arg(rows);
                err.flush();
            };
        // Joins the words with single blanks, so a statement works quoted or not. Only the quoted
        // form keeps runs of blanks inside it, because the shell has split the other one already.
        ok = RunSql(psd, parsed.words.join(QLatin1Char(' ')), &output, &error, progress);
    } else if (name == QLatin1String("reset")) {
        ok = Reset(psd, &error);
        if (ok)
            output = QStringLiteral("Sync reset requested (SyncState 5).\n");
    } else if (name == QLatin1String("seed")) {
        SeedOptions options;
        bool number = false;
        // toInt clears number for a missing, non-numeric or too large value, so the test below
        // also makes --rows a required option.
        options.rows = One(parsed, "rows").toInt(&number);
        if (!number || options.rows < 1)
            return usage(QStringLiteral("--rows needs a number of at least 1."));
        // Without the option, randomSeed keeps the default of SeedOptions.
        if (!One(parsed, "random-seed").isEmpty()) {
            // toUInt refuses a negative number as well as text, and number is set anew by this
            // call.
            options.randomSeed = One(parsed, "random-seed").toUInt(&number);
            if (!number)
                return usage(QStringLiteral("--random-seed needs a number."));
        }
        // The flag switches the journal off, hence the negation: journal entries are written
        // unless --no-journal is given.
        options.journal = !parsed.flags.contains(QStringLiteral("no-journal"));
        // The callback holds err by reference and must not be kept beyond this call.
        if (parsed.flags.contains(QStringLiteral("progress")))
            options.progress = [&err](const QString& table, qint64 rows) {
                err << QStringLiteral("Seeding %1 (%2 rows)...\n").arg(table).arg(rows);
                err.flush();
            };
        // An empty result means failure, with the reason in error; a report carries the counts for
        // the output line.
        const std::optional<SeedReport> report = Seed(psd, options, &error);
        ok = report.has_value();
        if (ok)
            output = QStringLiteral("Inserted %1 rows in %2 ms.\n").arg(report->rows).arg(report->milliseconds);
    } else if (name == QLatin1String("compare")) {
        const auto it = parsed.values.find(QStringLiteral("psd"));
        // Exactly two, as a third would otherwise be ignored without a word. The first one given
        // becomes A in the report and the second B.
        if (it == parsed.values.end() || it->second.size() != 2)
            return usage(QStringLiteral("compare needs exactly two --psd options."));
        CompareOptions options;
        options.strict = parsed.flags.contains(QStringLiteral("strict"));
        options.verbose = parsed.flags.contains(QStringLiteral("verbose"));
        if (parsed.flags.contains(QStringLiteral("progress")))
            options.progress = [&err](const QString& table, int index, int count) {
                err << QStringLiteral("Comparing %1 (%2 of %3)...\n").arg(table).arg(index + 1).arg(count);
                err.flush();
            };
        const std::optional<CompareResult> result = Compare(it->second[0], it->second[1], options, &error);
        // Returns 2 rather than 1, so that a script can tell "could not compare" from "the copies
        // differ".
        if (!result)
            return failed(error, kExitUsage);
        // The JSON text already ends with a line break, the joined lines don't, so only the second
        // case adds one.
        if (parsed.flags.contains(QStringLiteral("json")))
            out << QString::fromUtf8(CompareResultJson(*result));
        else
            out << result->lines.join(QLatin1Char('\n')) << '\n';
        out.flush();
        // compare returns here and skips the common end, because a finished comparison may still
        // need exit code 1.
        return result->equal ? kExitOk : kExitFailed;
    } else if (name == QLatin1String("fleet")) {
        // Three outcomes in one value: empty for a failure, true when a row needs attention, false
        // when none does.
        const std::optional<bool> attention =
            Fleet(psd, parsed.flags.contains(QStringLiteral("json")), &output, &error);
        if (!attention)
            return failed(error);
        out << output;
        out.flush();
        // The report is printed in both cases. Exit code 1 is shared with a failure, but a failure
        // writes to err and leaves out empty.
        return *attention ? kExitFailed : kExitOk;
    } else if (name == QLatin1String("rejected")) {
        // Gives every value of an option in the order typed, or an empty list. --set and
        // --set-null may be repeated, and One would keep only the last.
        const auto all = [&](const char* option) {
            const auto it = parsed.values.find(QString::fromLatin1(option));
            return it == parsed.values.end() ? QStringList() : it->second;
        };
        if (One(parsed, "retry").isEmpty()) {
            // Refused rather than ignored, so that a forgotten --retry doesn't look like a mended
            // row.
            if (!all("set").isEmpty() || !all("set-null").isEmpty())
                return usage(QStringLiteral("--set and --set-null go with --retry."));
            ok = ListRejected(psd, &output, &error);
        } else {
            bool number = false;
            const qint64 id = One(parsed, "retry").toLongLong(&number);
            // Rejects text, zero and negative numbers before the database is opened for the retry.
            if (!number || id < 1)
                return usage(QStringLiteral("--retry needs the number of a rejected row."));
            ok = RetryRejected(psd, id, all("set"), all("set-null"), &output, &error);
        }
    } else if (name == QLatin1String("conflicts")) {
        const QString restore = One(parsed, "restore");
        const QString clear = One(parsed, "clear");
        // Each value is tested for being empty, so `--clear=` counts as not given.
        if (!restore.isEmpty() && !clear.isEmpty())
            return usage(QStringLiteral("--restore and --clear go one at a time."));
        if (restore.isEmpty() && clear.isEmpty()) {
            ok = ListConflicts(psd, parsed.flags.contains(QStringLiteral("json")), &output, &error);
        } else {
            bool number = false;
            // Exactly one of the two is set at this point, so the other can be left out of the
            // choice.
            const qint64 id = (restore.isEmpty() ? clear : restore).toLongLong(&number);
            if (!number || id < 1)
                return usage(QStringLiteral("--restore and --clear need the number of a conflict."));
            // The third argument is true for --clear and false for --restore, as restore is empty
            // only when --clear was given.
            ok = RestoreConflict(psd, id, restore.isEmpty(), &output, &error);
        }
    } else if (name == QLatin1String("upgrade")) {
        ok = Upgrade(psd, &output, &error);
    } else if (name == QLatin1String("status")) {
        ok = Status(psd, &output, &error, parsed.flags.contains(QStringLiteral("json")));
    }
    // Common end of the branches that did not return by themselves.
    if (!ok)
        return failed(error);
    out << output;
    out.flush();
    return kExitOk;
}

}  // namespace krna::Admin
