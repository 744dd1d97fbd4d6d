/*
 * Turns the command line into a StartupOptions value and carries it into the shared agent state.
 * ReadStartupOptions only reads and changes nothing outside its result; ApplyStartupOptions then
 * writes the profile and companies folder to Agent(), where later code finds them. Developer mode
 * sets the profile in that same state itself, once for each of its two passes. The help text is
 * put together from fixed text and a few pieces that differ by platform.
 */
#include "agent/Startup.h"

#include "agent/CommandLine.h"
#include "agent/SyncRun.h"
#include "platform/AgentState.h"
#include "shared/AgentSettings.h"

namespace krna {

StartupOptions ReadStartupOptions(const QStringList& arguments)
{
    CommandLine reader(AgentSwitches());
    // Parse has to come before the queries below, which answer from what it read.
    reader.Parse(arguments);
    StartupOptions options;
    options.allowMany = reader.SwitchPresent(QStringLiteral("AllowMany"));
    options.developer = reader.SwitchPresent(QStringLiteral("DVLP"));
    options.once = reader.SwitchPresent(QStringLiteral("once"));
    options.headless = reader.SwitchPresent(QStringLiteral("headless"));
    // "/?" is how a Windows user asks any program for its switches ("-?" as well).
    options.help = reader.SwitchPresent(QStringLiteral("help")) || arguments.contains(QStringLiteral("/?")) ||
                   arguments.contains(QStringLiteral("-?"));
    options.version = reader.SwitchPresent(QStringLiteral("version"));
    options.profile = reader.SwitchValue(QStringLiteral("Profile"));
    // Presence and value are kept apart: /Companies with nothing after it gives companiesGiven
    // true and an empty companies, and ApplyStartupOptions then falls back to the setting.
    options.companiesGiven = reader.SwitchPresent(QStringLiteral("Companies"));
    options.companies = reader.SwitchValue(QStringLiteral("Companies"));
    options.unknown = reader.UnknownTokens();
    // The loop stops at the first match: from the unknown tokens "/Foo", "--onec" and "--x" it
    // takes "--onec". A bare "--" has size 2 and is passed over.
    for (const QString& token : options.unknown) {
        if (token.startsWith(QStringLiteral("--")) && token.size() > 2) {
            options.badSwitch = token;
            break;
        }
    }
    return options;
}

// Both fields are overwritten, even with empty text, so nothing set earlier survives. An empty
// profile makes CheckHeartbeat leave the library's profile alone.
void ApplyStartupOptions(const StartupOptions& options)
{
    AgentState& agent = Agent();
    agent.ProfileName = options.profile;
    agent.CompaniesFolder = options.companies;
    // The setting may be empty too; CompaniesFolder then stays empty, and the caller has to deal
    // with that.
    if (agent.CompaniesFolder.isEmpty())
        agent.CompaniesFolder = ReadSettingText(AgentSetting::CompaniesFolder);
}

QString RecordedCompaniesFolder()
{
    return ReadSettingText(AgentSetting::CompaniesFolder);
}

// DevelopmentPass receives the company and a mode but no profile, so the profile must be in the
// agent state before each call. The modes are those of CheckHeartbeat: 1 for main, 2 for roaming.
// ProfileName is not put back and holds the roaming developer profile afterwards.
void RunDeveloperMode()
{
    AgentState& agent = Agent();
    agent.ProfileName = ReadSettingText(AgentSetting::DVLPMainProfile);
    DevelopmentPass(ReadSettingText(AgentSetting::DVLPMainPSD), 1);
    agent.ProfileName = ReadSettingText(AgentSetting::DVLPRoamingProfile);
    DevelopmentPass(ReadSettingText(AgentSetting::DVLPRoamingPSD), 2);
}

// The lines of the help that name the system's own ways (signals on Linux, Ctrl+C and
// close requests on Windows, where "/?" asks for the help too).
#ifdef Q_OS_WIN
#define KRNA_USAGE_HEADLESS_STOPS                                                       \
    "                     (StopSync, Ctrl+C, taskkill /pid without /f, or the end of\n" \
    "                     the session)\n"
// The help texts line up at column 21: two spaces, the switch, then blanks. "  --help, /?" takes
// 12 characters and needs 9 blanks.
#define KRNA_USAGE_HELP "  --help, /?         this text\n"
#define KRNA_USAGE_STOPS                                                                           \
    "Ctrl+C, a close request (taskkill /pid without /f) and the end of the session end the pass\n" \
    "in progress after its current step, then the agent.\n"
#else
// Each macro needs a definition in both branches, since UsageText uses all three on every
// platform. Each must also end in a line end, because the text after it starts a new line.
#define KRNA_USAGE_HEADLESS_STOPS "                     (StopSync, SIGTERM or SIGINT)\n"
#define KRNA_USAGE_HELP "  --help             this text\n"
#define KRNA_USAGE_STOPS "SIGTERM, SIGINT and SIGHUP end the pass in progress after its current step, then the agent.\n"
#endif

QString UsageText()
{
    // Adjacent string literals are joined at compile time, so the macros may expand only to
    // literals; a QString or a function call in one would not compile. The switches, defaults and
    // exit codes are plain text here, tied to no constant, so a change to one of them elsewhere
    // has to be repeated by hand.
    return QStringLiteral(
        "Usage: krna5rwsync [/Profile name] [/Companies folder] [/AllowMany] [/DVLP]\n"
        "                   [--once | --headless] [--help] [--version]\n"
        "       krna5rwsync --install-autostart [switches] | --remove-autostart\n"
        "\n"
        "Switches may be written /Name value, /Name:value, --name value or --name=value;\n"
        "names are matched without regard to case.\n"
        "\n"
        "  /Profile name      product settings profile to use (default: the default profile)\n"
        "  /Companies folder  folder of the company pointer files (*.psd); default: the\n"
        "                     \"UFL:Companies\" setting of the default profile\n"
        "  /AllowMany         allow another instance for the same user\n"
        "  /DVLP              developer mode: one pass over the two developer companies\n"
        "                     (settings DVLPMainProfile, DVLPMainPSD, DVLPRoamingProfile,\n"
        "                     DVLPRoamingPSD), then exit\n"
        "  --once             one sync pass and heartbeat check now, no window, then exit\n"
        "  --headless         run the schedule without a window until a stop is requested\n" KRNA_USAGE_HEADLESS_STOPS
        "  --install-autostart [switches]\n"
        "                     start the agent at this user's logon with the switches\n"
        "                     that follow (Windows: the Run key of the user; Linux: the\n"
        "                     XDG autostart entry), then exit\n"
        "  --remove-autostart remove that entry, then exit\n" KRNA_USAGE_HELP
        "  --version          the program version\n"
        "\n"
        "Started again while it runs (tray window), the agent brings the running window forward.\n" KRNA_USAGE_STOPS
        "--once and --headless write one line per company and pass, and every error, to standard error.\n"
        "A stored next-sync time more than one interval ahead is not trusted (the clock or zone was\n"
        "changed); a clock more than \"ClockSkewMinutes\" (default 10) off the SYNC folder's is told once.\n"
        "\n"
        "Exit codes:\n"
        "  0  every company was synced (or there was nothing to sync)\n"
        "  1  --once: at least one company could not be synced, or needs a person although its\n"
        "     pass ran: a stalled sequence, no heartbeat answer from the main system, an initial\n"
        "     sync or a side of the company silent longer than \"SilenceHours\" (default 24).\n"
        "     Each such fact is a line \"needs attention: ...\" that says what to check.\n"
        "  2  the command line is wrong (an unknown --switch)\n"
        "  3  no companies folder is given, or it does not exist\n"
        "  4  another instance of the agent runs for this user (use /AllowMany for a second one)\n"
        "  5  the tray window was asked for and there is no display (use --once or --headless)\n"
        "  6  --headless: no company of the companies folder can be synced on this computer\n");
}

}  // namespace krna
