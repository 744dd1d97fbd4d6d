#pragma once
// The command-line reader of the agent.
//
// Accepted forms, switch names matched without regard to case:
//   /Switch value    /Switch:value    /Switch=value
//   --switch value   --switch=value   --switch:value
// A token is a switch only when its name is one of the known switches, so a value
// that begins with "/" (a Unix path such as /srv/companies) is never mistaken for
// one. A switch that takes a value takes the next token unless that token is itself
// a known switch; a switch without a value never takes the next token. Unknown
// switches and stray values are kept for the caller (they are not errors).
#include <QString>
#include <QStringList>
#include <QVector>

namespace krna {

struct SwitchDef {
    QString name;     // canonical spelling, e.g. "Companies"
    bool takesValue;  // true: "/Companies <folder>"
};

class CommandLine {
public:
    explicit CommandLine(QVector<SwitchDef> known);

    // Reads the arguments (without the program name). Any earlier parse is discarded.
    void Parse(const QStringList& arguments);

    bool SwitchPresent(const QString& name) const;
    // The value given to the switch; defaultText when the switch is absent. A switch
    // given without a value yields empty text.
    QString SwitchValue(const QString& name, const QString& defaultText = {}) const;

    QStringList UnknownTokens() const { return m_unknown; }

private:
    struct Found {
        QString name;  // canonical
        QString value;
    };
    const SwitchDef* Lookup(const QString& token, QString* inlineValue, bool* hasInline) const;
    const Found* Find(const QString& name) const;

    QVector<SwitchDef> m_known;
    QVector<Found> m_found;
    QStringList m_unknown;
};

// The switches of krna5rwsync.
QVector<SwitchDef> AgentSwitches();

}  // namespace krna
