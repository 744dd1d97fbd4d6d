#pragma once
// Startup of krna5rwsync: the command line, the start-up values of the agent state,
// and the developer mode.
//
// Developer settings (text values under Software\Vellacor\Drapewise\5.0, read only by
// /DVLP): "DVLPMainProfile" and "DVLPMainPSD" name the company run as main,
// "DVLPRoamingProfile" and "DVLPRoamingPSD" the company run as roaming.
#include <QString>
#include <QStringList>

namespace krna {

struct StartupOptions {
    bool allowMany = false;
    bool developer = false;
    bool once = false;
    bool headless = false;
    bool help = false;
    bool version = false;
    bool companiesGiven = false;  // /Companies was on the command line
    QString profile;
    QString companies;
    QStringList unknown;  // tokens the reader did not recognise
    // The first "--name" token that is no switch of the agent (a mistyped --once runs
    // the window otherwise); empty when there is none. Unknown "/Name" tokens and stray
    // values are kept and ignored, as the command-line reader always did.
    QString badSwitch;
};

StartupOptions ReadStartupOptions(const QStringList& arguments);

// Sets ProfileName and CompaniesFolder; reads "UFL:Companies" of the default
// profile only when /Companies gave no value.
void ApplyStartupOptions(const StartupOptions& options);

// The two developer passes (main, then roaming) from the developer settings.
void RunDeveloperMode();

QString UsageText();

// The companies folder recorded for the default profile ("UFL:Companies"), for set-up
// messages.
QString RecordedCompaniesFolder();

}  // namespace krna
