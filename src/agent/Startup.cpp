#include "agent/Startup.h"

#include "agent/CommandLine.h"
#include "agent/SyncRun.h"
#include "platform/AgentState.h"
#include "shared/AgentSettings.h"

using namespace Qt::StringLiterals;

namespace krna {

StartupOptions ReadStartupOptions(const QStringList& arguments) {
    CommandLine reader(AgentSwitches());
    reader.Parse(arguments);
    StartupOptions options;
    options.allowMany = reader.SwitchPresent(u"AllowMany"_s);
    options.developer = reader.SwitchPresent(u"DVLP"_s);
    options.once = reader.SwitchPresent(u"once"_s);
    options.headless = reader.SwitchPresent(u"headless"_s);
    options.help = reader.SwitchPresent(u"help"_s);
    options.version = reader.SwitchPresent(u"version"_s);
    options.profile = reader.SwitchValue(u"Profile"_s);
    options.companiesGiven = reader.SwitchPresent(u"Companies"_s);
    options.companies = reader.SwitchValue(u"Companies"_s);
    options.unknown = reader.UnknownTokens();
    for (const QString& token : options.unknown) {
        if (token.startsWith(u"--"_s) && token.size() > 2) {
            options.badSwitch = token;
            break;
        }
    }
    return options;
}

void ApplyStartupOptions(const StartupOptions& options) {
    AgentState& agent = Agent();
    agent.ProfileName = options.profile;
    agent.CompaniesFolder = options.companies;
    if (agent.CompaniesFolder.isEmpty())
        agent.CompaniesFolder =
            ReadSettingText(AgentSetting::CompaniesFolder);
}

QString RecordedCompaniesFolder() {
    return ReadSettingText(AgentSetting::CompaniesFolder);
}

void RunDeveloperMode() {
    AgentState& agent = Agent();
    agent.ProfileName = ReadSettingText(AgentSetting::DVLPMainProfile);
    DevelopmentPass(ReadSettingText(AgentSetting::DVLPMainPSD), 1);
    agent.ProfileName = ReadSettingText(AgentSetting::DVLPRoamingProfile);
    DevelopmentPass(ReadSettingText(AgentSetting::DVLPRoamingPSD), 2);
}

QString UsageText() {
    return u"Usage: krna5rwsync [/Profile name] [/Companies folder] [/AllowMany] [/DVLP]\n"
           u"                   [--once | --headless] [--help] [--version]\n"
           u"       krna5rwsync --install-autostart [switches] | --remove-autostart\n"
           u"\n"
           u"Switches may be written /Name value, /Name:value, --name value or --name=value;\n"
           u"names are matched without regard to case.\n"
           u"\n"
           u"  /Profile name      product settings profile to use (default: the default profile)\n"
           u"  /Companies folder  folder of the company pointer files (*.psd); default: the\n"
           u"                     \"UFL:Companies\" setting of the default profile\n"
           u"  /AllowMany         allow another instance for the same user\n"
           u"  /DVLP              developer mode: one pass over the two developer companies\n"
           u"                     (settings DVLPMainProfile, DVLPMainPSD, DVLPRoamingProfile,\n"
           u"                     DVLPRoamingPSD), then exit\n"
           u"  --once             one sync pass and heartbeat check now, no window, then exit\n"
           u"  --headless         run the schedule without a window until a stop is requested\n"
           u"                     (StopSync, SIGTERM or SIGINT)\n"
           u"  --install-autostart [switches]\n"
           u"                     start the agent at this user's logon with the switches\n"
           u"                     that follow (Windows: the Run key of the user; Linux: the\n"
           u"                     XDG autostart entry), then exit\n"
           u"  --remove-autostart remove that entry, then exit\n"
           u"  --help             this text\n"
           u"  --version          the program version\n"
           u"\n"
           u"Started again while it runs (tray window), the agent brings the running window forward.\n"
           u"SIGTERM, SIGINT and SIGHUP end the pass in progress after its current step, then the agent.\n"
           u"--once and --headless write one line per company and pass, and every error, to standard error.\n"
           u"\n"
           u"Exit codes:\n"
           u"  0  every company was synced (or there was nothing to sync)\n"
           u"  1  --once: at least one company could not be synced (the lines on standard error say why)\n"
           u"  2  the command line is wrong (an unknown --switch)\n"
           u"  3  no companies folder is given, or it does not exist\n"
           u"  4  another instance of the agent runs for this user (use /AllowMany for a second one)\n"
           u"  5  the tray window was asked for and there is no display (use --once or --headless)\n"
           u"  6  --headless: no company of the companies folder can be synced on this computer\n"_s;
}

}  // namespace krna
