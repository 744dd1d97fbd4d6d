/*
 * Sorts the program's arguments into known switches, with their values, and leftover tokens. Parse
 * has Lookup judge each token against the table given to the constructor and stores matches under
 * the table's spelling. The queries search only those matches, so before Parse every switch counts
 * as absent.
 */
#include "agent/CommandLine.h"

namespace krna {

CommandLine::CommandLine(QVector<SwitchDef> known) : m_known(std::move(known)) {}

const SwitchDef* CommandLine::Lookup(const QString& token, QString* inlineValue, bool* hasInline) const
{
    QString body;
    if (token.startsWith(u"--"))
        body = token.mid(2);
    else if (token.startsWith(u'/'))
        body = token.mid(1);
    else
        return nullptr;

    // The name ends at the first ':' or '='; whatever follows is the value.
    qsizetype cut = -1;
    // Stopping at the first mark keeps later ones in the value: "/Companies:C:\Data" gives
    // "Companies" and "C:\Data".
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] == u':' || body[i] == u'=') {
            cut = i;
            break;
        }
    }
    const QString name = cut < 0 ? body : body.left(cut);
    for (const SwitchDef& def : m_known) {
        if (name.compare(def.name, Qt::CaseInsensitive) == 0) {
            *hasInline = cut >= 0;
            *inlineValue = cut >= 0 ? body.mid(cut + 1) : QString();
            return &def;
        }
    }
    return nullptr;
}

void CommandLine::Parse(const QStringList& arguments)
{
    m_found.clear();
    m_unknown.clear();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& token = arguments[i];
        QString value;
        bool hasInline = false;
        const SwitchDef* def = Lookup(token, &value, &hasInline);
        if (!def) {
            m_unknown << token;
            continue;
        }
        // An inline value, even the empty one of "/Profile=", leaves the next token alone. In
        // "/Profile /once" the next token is itself a switch, so Profile stays empty and the loop
        // reads "/once" in its turn.
        if (def->takesValue && !hasInline && i + 1 < arguments.size()) {
            QString ignored;
            bool ignoredInline = false;
            if (!Lookup(arguments[i + 1], &ignored, &ignoredInline))
                value = arguments[++i];
        }
        // Drops the text of "--once=5": the switch counts as given, with an empty value.
        if (!def->takesValue)
            value.clear();
        // A switch given twice: the last one counts.
        bool replaced = false;
        for (Found& f : m_found) {
            // Both names come from the table, so an exact comparison is enough.
            if (f.name == def->name) {
                f.value = value;
                replaced = true;
            }
        }
        if (!replaced)
            m_found.push_back({def->name, value});
    }
}

const CommandLine::Found* CommandLine::Find(const QString& name) const
{
    for (const Found& f : m_found)
        if (f.name.compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

bool CommandLine::SwitchPresent(const QString& name) const
{
    return Find(name) != nullptr;
}

QString CommandLine::SwitchValue(const QString& name, const QString& defaultText) const
{
    const Found* f = Find(name);
    return f ? f->value : defaultText;
}

QVector<SwitchDef> AgentSwitches()
{
    // After a switch marked false, a plain word ends up among the unknown tokens.
    return {
        {QStringLiteral("AllowMany"), false}, {QStringLiteral("DVLP"), false},    {QStringLiteral("Profile"), true},
        {QStringLiteral("Companies"), true},  {QStringLiteral("once"), false},    {QStringLiteral("headless"), false},
        {QStringLiteral("help"), false},      {QStringLiteral("version"), false},
    };
}

}  // namespace krna
