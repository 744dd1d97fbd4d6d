/*
 * Puts a main system and two workstations through seeded random edits, agent passes and kills,
 * then checks what became of every committed edit. Run calls SetUp, repeats Round until enough
 * kills or rounds are reached, runs undisturbed passes until Quiet agrees, and ends with the
 * checks and Judge. Agent passes are child processes, while edits go through database connections
 * held open in this process, so the two really compete. Committed edits, pass records and the rows
 * written by database triggers are the evidence; m_f gathers the figures along the way.
 */
#include "Campaign.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>

#include "../ProcessFleet.h"
#include "Ledger.h"
#include "platform/Database.h"
#include "support/TestCompany.h"
#include "support/TestPostgres.h"

namespace krna::e2e::crash {

namespace {

// Wall-clock time, because it is compared with stamps written by other processes and by the
// database triggers.
qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The watched tables and the column in which every edit leaves its token.
struct Watched {
    const char* table;
    const char* tokenColumn;
    bool changeOnly;  // travels only in change files, never in a full copy
    int weight;       // how often an edit picks it
};
// The weights add up to 100, so each reads as a percentage of the picks.
constexpr Watched kWatched[] = {
    {"Customers", "Notes", false, 30},       {"Products", "Description", false, 20},    {"Orders", "Notes", true, 20},
    {"OrderItems", "Description", true, 20}, {"Attachments", "Description", false, 10},
};

// Case is ignored because PostgreSQL reports unquoted table names in lower case: "orderitems" from
// its trigger becomes "OrderItems" here. A name not in the list gives the first entry.
const Watched& WatchedTable(const QString& name)
{
    for (const Watched& w : kWatched)
        if (name.compare(QLatin1String(w.table), Qt::CaseInsensitive) == 0)
            return w;
    return kWatched[0];
}

void Say(const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    // Flushed line by line so that progress shows at once when the output goes to a pipe or a
    // file.
    std::fflush(stdout);
}

// One computer of the campaign: its agent, its copy of the company, what it is doing.
struct Copy {
    SimComputer* pc = nullptr;
    QString name;
    bool isMain = false;
    int index = 0;  // 0 main, 1.. laptops
    // Opened in SetUp and kept open through all passes and kills; both the edits and the checks
    // use it.
    std::unique_ptr<Database> db;
    std::unique_ptr<Database> slow;  // main on PostgreSQL: the second writer
    QString statusTrace;
    QString logArchive;
    // A first guess in milliseconds. Finish moves it towards the measured times, and Start and
    // RunPasses use it to place kills and edits within a pass.
    double passMsEstimate = 900;
    // The steps of this computer's last pass that ran to its end: when each status text
    // appeared, in ms from the start of the pass.
    std::vector<std::pair<qint64, QString>> lastProfile;
};

// Turns absolute stamps into offsets: with startMs 5000, the line "5250 Sending" becomes (250,
// "Sending"). Lines without a stamp and a space are skipped, and a file that cannot be opened
// gives an empty list.
std::vector<std::pair<qint64, QString>> ReadStatusTrace(const QString& path, qint64 startMs)
{
    std::vector<std::pair<qint64, QString>> out;
    QFile trace(path);
    if (!trace.open(QIODevice::ReadOnly))
        return out;
    for (const QString& line : QString::fromUtf8(trace.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space > 0)
            out.emplace_back(line.left(space).toLongLong() - startMs, line.mid(space + 1));
    }
    return out;
}

class Campaign {
public:
    explicit Campaign(const Options& o) : m_o(o), m_rng(o.seed) {}
    Figures Run();

private:
    // --- random choices, all from the one seeded generator
    double Uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(m_rng); }
    // Below(3) gives 0, 1 or 2. For zero or less it gives 0 and takes nothing from the generator.
    int Below(int n) { return n <= 0 ? 0 : static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(m_rng)); }
    bool Chance(double p) { return Uniform() < p; }

    bool SetUp(QString* why);
    bool InstallTrail(Copy& c, QString* why);
    int State(Copy& c);
    // Runs one statement with bound values; false when it failed or, with `mustTouch`,
    // changed no row (a pass deleted the row in the meantime: then the edit did not happen).
    bool Exec(Database& db, const QString& sql, const QVariantList& values, QString* why = nullptr,
              bool mustTouch = false);
    QStringList Uids(Database& db, const QString& table, const QString& where = {}, const QVariantList& values = {});

    // Edits: one random insert, update or delete on the copy; appended to `out` when it
    // committed (or, in an open transaction, when the caller commits).
    // Tokens are "t<seed>-<edit>-<computer>"; the held PostgreSQL writer's begin with "w".
    bool RandomEdit(Copy& c, Database& db, std::vector<Edit>* out, bool updatesOnly = false);
    void EditBurst(Copy& c, int count);
    void Record(const std::vector<Edit>& edits, qint64 atMs);

    // Passes.
    struct Launch {
        Copy* copy = nullptr;
        std::unique_ptr<QProcess> proc;
        qint64 startMs = 0;
        // -1 means that no kill is planned for this pass.
        qint64 killAtMs = -1;
        int stateBefore = -1;
        bool heldAtStart = false;  // the second writer's transaction was open when it started
        bool done = false;
        // Also set for a pass that was stopped because it hung.
        bool killed = false;
    };
    void Start(Launch& l, bool mayKill);
    void Finish(Launch& l);
    void RunPasses(std::vector<Copy*> copies, bool mayKill, bool editWhileRunning);
    QString KilledStep(Copy& c, qint64 killMs);
    void ArchiveLog(Copy& c, const QString& header);

    void CommitHeld();
    // Waits for a replicated SYNC folder to settle (nothing for the other kinds).
    void Settle();
    void Round();
    void AgeResets();
    bool Quiet(QString* why);
    void Judge(Figures& f);

    Options m_o;
    std::mt19937_64 m_rng;
    // Declared before the copies, so it is destroyed after them: the database connections close
    // before the temporary folder goes.
    std::unique_ptr<ProcessFleet> m_fleet;
    // Index 0 is the main system, 1 and 2 the workstations. RunPasses and Launch keep pointers
    // into this vector, so it must not grow after SetUp.
    std::vector<Copy> m_copies;
    // Holds committed edits only; whatever was rolled back must stay out, or the ledger would look
    // for changes that never happened.
    std::vector<Edit> m_edits;
    std::vector<PassRecord> m_passes;
    // By computer name, the end of the last pass that brought a workstation into state 4 from
    // another state.
    std::map<QString, qint64> m_lastFullCopy;
    std::map<QString, int> m_killSteps;
    Figures m_f;
    // Rises for failed attempts too, so the numbers can have gaps but are not used twice.
    int m_nextEditId = 1;
    // PostgreSQL: the second writer's open transaction and when it commits.
    bool m_holding = false;
    bool m_heldFailed = false;
    std::vector<Edit> m_held;
    qint64 m_commitHeldAt = 0;
    QFile m_log;
};

bool Campaign::Exec(Database& db, const QString& sql, const QVariantList& values, QString* why, bool mustTouch)
{
    QSqlQuery q(db.Connection());
    // Translate adapts the statement to the engine first; the values are then bound to its
    // placeholders in list order.
    if (!q.prepare(db.Translate(sql))) {
        if (why)
            *why = sql + QStringLiteral(": ") + q.lastError().text();
        return false;
    }
    for (const QVariant& v : values) q.addBindValue(v);
    if (!q.exec()) {
        if (why)
            *why = sql + QStringLiteral(": ") + q.lastError().text();
        return false;
    }
    return !mustTouch || q.numRowsAffected() > 0;
}

// `where` is a whole clause, keyword included, and `values` fills its placeholders. The order by
// ID matters for repeatability: the same draw on the same contents then picks the same row. A
// failed query gives an empty list, just like an empty table.
QStringList Campaign::Uids(Database& db, const QString& table, const QString& where, const QVariantList& values)
{
    QSqlQuery q(db.Connection());
    q.prepare(QStringLiteral("SELECT UniqueID FROM %1 %2 ORDER BY ID").arg(table, where));
    for (const QVariant& v : values) q.addBindValue(v);
    QStringList out;
    if (q.exec())
        while (q.next()) out << q.value(0).toString();
    return out;
}

// Gives -1 when the state cannot be read, so a caller that tests for state 4 treats the computer
// as not in that state.
int Campaign::State(Copy& c)
{
    QSqlQuery q(c.db->Connection());
    if (q.exec(QStringLiteral("SELECT SyncState FROM Company")) && q.next())
        return q.value(0).toInt();
    return -1;
}

// The trail: a table of the campaign's own (the agent neither reads nor exports it) and
// one trigger per watched table and event, which fire for every writer.
bool Campaign::InstallTrail(Copy& c, QString* why)
{
    Database& db = *c.db;
    QStringList ddl;
    if (db.Engine() == SqlEngine::PostgreSQL) {
        // One function serves all tables. The token column's name arrives as a trigger argument,
        // so its value is looked up through jsonb. clock_timestamp() gives the time of the write
        // itself, where now() would give the start of the transaction, which can be seconds
        // earlier for the held writer.
        ddl << QStringLiteral(
                   "CREATE TABLE HarnessTrail (Seq bigserial PRIMARY KEY, Tbl text, Uid text, Token text, "
                   "Op text, AtMs bigint)")
            << QStringLiteral(
                   "CREATE FUNCTION harness_trail() RETURNS trigger LANGUAGE plpgsql AS $body$\n"
                   "BEGIN\n"
                   "  IF TG_OP = 'DELETE' THEN\n"
                   "    INSERT INTO HarnessTrail (Tbl, Uid, Token, Op, AtMs) VALUES (TG_TABLE_NAME, OLD.uniqueid, "
                   "NULL, 'D',\n"
                   "      (extract(epoch FROM clock_timestamp()) * 1000)::bigint);\n"
                   "    RETURN OLD;\n"
                   "  END IF;\n"
                   "  INSERT INTO HarnessTrail (Tbl, Uid, Token, Op, AtMs) VALUES (TG_TABLE_NAME, NEW.uniqueid,\n"
                   "    to_jsonb(NEW) ->> TG_ARGV[0], CASE WHEN TG_OP = 'INSERT' THEN 'I' ELSE 'U' END,\n"
                   "    (extract(epoch FROM clock_timestamp()) * 1000)::bigint);\n"
                   "  RETURN NEW;\n"
                   "END\n"
                   "$body$");
        // The column name is passed in lower case because PostgreSQL folds unquoted names and the
        // jsonb keys follow the folded form; "Notes" would find nothing.
        for (const Watched& w : kWatched)
            ddl << QStringLiteral(
                       "CREATE TRIGGER harness_trail_%1 AFTER INSERT OR UPDATE OR DELETE ON %1 "
                       "FOR EACH ROW EXECUTE FUNCTION harness_trail('%2')")
                       .arg(QLatin1String(w.table), QString::fromLatin1(w.tokenColumn).toLower());
    } else {
        ddl << QStringLiteral(
            "CREATE TABLE HarnessTrail (Seq INTEGER PRIMARY KEY AUTOINCREMENT, Tbl TEXT, Uid TEXT, "
            "Token TEXT, Op TEXT, AtMs INTEGER)");
        // 2440587.5 is the Julian day of the Unix epoch and a day has 86400000 ms, so half a day
        // after the epoch gives 0.5 * 86400000 = 43200000.
        const QString now = QStringLiteral("CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)");
        // SQLite triggers take one event each and no arguments, so every table gets three of its
        // own, with the column name written into the text.
        for (const Watched& w : kWatched) {
            const QString t = QLatin1String(w.table);
            const QString col = QLatin1String(w.tokenColumn);
            ddl << QStringLiteral(
                       "CREATE TRIGGER harness_trail_%1_i AFTER INSERT ON %1 FOR EACH ROW BEGIN "
                       "INSERT INTO HarnessTrail (Tbl, Uid, Token, Op, AtMs) VALUES ('%1', NEW.UniqueID, "
                       "NEW.%2, 'I', %3); END")
                       .arg(t, col, now)
                << QStringLiteral(
                       "CREATE TRIGGER harness_trail_%1_u AFTER UPDATE ON %1 FOR EACH ROW BEGIN "
                       "INSERT INTO HarnessTrail (Tbl, Uid, Token, Op, AtMs) VALUES ('%1', NEW.UniqueID, "
                       "NEW.%2, 'U', %3); END")
                       .arg(t, col, now)
                << QStringLiteral(
                       "CREATE TRIGGER harness_trail_%1_d AFTER DELETE ON %1 FOR EACH ROW BEGIN "
                       "INSERT INTO HarnessTrail (Tbl, Uid, Token, Op, AtMs) VALUES ('%1', OLD.UniqueID, "
                       "NULL, 'D', %2); END")
                       .arg(t, now);
        }
    }
    // Ends at the first statement that fails. `why` must not be null here.
    for (const QString& s : ddl) {
        QSqlQuery q(db.Connection());
        if (!q.exec(s)) {
            *why = c.name + QStringLiteral(": ") + s + QStringLiteral(": ") + q.lastError().text();
            return false;
        }
    }
    return true;
}

// Makes the company and opens a connection to each copy. The triggers come last, so the seeded
// rows leave no entries in the trail. No initial sync is run here: the passes of the rounds do it,
// and EditBurst leaves a workstation alone until it has reached state 4.
bool Campaign::SetUp(QString* why)
{
    QString mainDb;
    // Without PostgreSQL mainDb stays empty, which makes the fleet use a SQLite file.
    if (m_o.postgres) {
        if (!krna::test::PostgresAvailable()) {
            *why = QStringLiteral("--pg needs the test PostgreSQL server (KRNA_TEST_PG_URL)");
            return false;
        }
        mainDb = krna::test::NewPostgresDatabase(QStringLiteral("crash"));
        if (mainDb.isEmpty()) {
            *why = QStringLiteral("no PostgreSQL database could be made");
            return false;
        }
    }
    m_fleet = std::make_unique<ProcessFleet>(2, mainDb, m_o.share);
    // Asked for before anything can fail, so that a failed set-up leaves its folder behind too.
    if (m_o.keep)
        m_fleet->KeepFolder();
    if (!m_fleet->ShareProblem().isEmpty()) {
        *why =
            QStringLiteral("no %1 share here: %2").arg(krna::test::ShareKindName(m_o.share), m_fleet->ShareProblem());
        // Lets the caller tell a kind of share that cannot be made on this machine from a campaign
        // that went wrong.
        m_f.shareMissing = true;
        return false;
    }
    m_log.setFileName(m_fleet->Root() + QStringLiteral("/campaign.log"));
    m_log.open(QIODevice::WriteOnly | QIODevice::Append);
    Say(QStringLiteral("campaign folder: %1").arg(m_fleet->Root()));
    if (!m_fleet->Create(20, why))
        return false;
    for (int i = 0; i <= 2; ++i) {
        SimComputer& pc = i == 0 ? m_fleet->Main() : m_fleet->Laptop(i);
        Copy c;
        c.pc = &pc;
        c.name = pc.Name();
        c.isMain = i == 0;
        c.index = i;
        c.statusTrace = m_fleet->Root() + QLatin1Char('/') + pc.Name() + QStringLiteral("/status-trace.txt");
        c.logArchive = m_fleet->Root() + QLatin1Char('/') + pc.Name() + QStringLiteral("/agent-log.txt");
        // Must be set before the first pass, as a child takes its environment at start. The
        // agent's trace then lands where KilledStep and Finish read it.
        pc.SetEnv(QStringLiteral("KRNA_STATUS_TRACE"), c.statusTrace);
        pc.WriteAgentNumber(QStringLiteral("DebugSyncAgent"), 1);
        // For SQLite this has to name the same file that ProcessFleet::Create gave the admin
        // program.
        const QString conn =
            i == 0 && m_o.postgres ? mainDb : QStringLiteral("sqlite:") + pc.DataDir() + QStringLiteral("/acme.db");
        c.db = std::make_unique<Database>(conn);
        if (!c.db->IsOpen()) {
            *why = c.name + QStringLiteral(": cannot open ") + conn;
            return false;
        }
        if (i == 0 && m_o.postgres) {
            c.slow = std::make_unique<Database>(conn);
            // The campaign's two writers must not wait for each other for good: an edit
            // that waits longer for a row is given up (and never enters the ledger).
            for (Database* d : {c.db.get(), c.slow.get()})
                QSqlQuery(d->Connection()).exec(QStringLiteral("SET lock_timeout = '3s'"));
        }
        m_copies.push_back(std::move(c));
    }
    for (Copy& c : m_copies)
        if (!InstallTrail(c, why))
            return false;
    return true;
}

// All edits of one transaction get the same time, that of the commit, because nobody else could
// see them earlier. The figures count rows: an order deleted with three items adds four deletes.
void Campaign::Record(const std::vector<Edit>& edits, qint64 atMs)
{
    for (Edit e : edits) {
        e.atMs = atMs;
        ++m_f.edits;
        if (e.op == QLatin1Char('I'))
            ++m_f.inserts;
        else if (e.op == QLatin1Char('U'))
            ++m_f.updates;
        else
            ++m_f.deletes;
        m_edits.push_back(e);
    }
}

bool Campaign::RandomEdit(Copy& c, Database& db, std::vector<Edit>* out, bool updatesOnly)
{
    int total = 0;
    for (const Watched& w : kWatched) total += w.weight;
    // Walks the list, taking off each weight passed. A pick of 55 leaves 25 after Customers and 5
    // after Products, and 5 is below 20, so it lands on Orders.
    int pick = Below(total);
    const Watched* w = &kWatched[0];
    for (const Watched& t : kWatched) {
        if (pick < t.weight) {
            w = &t;
            break;
        }
        pick -= t.weight;
    }
    const QString table = QLatin1String(w->table);
    // Attachments of types 2 and 3 never travel in a full copy: the campaign leaves the
    // seeded ones alone so that every row it touches has one expected state everywhere.
    const QStringList rows =
        Uids(db, table,
             table == QLatin1String("Attachments") ? QStringLiteral("WHERE AttachmentType IN (1, 4)") : QString());
    // Gives 35% inserts, 45% updates and 20% deletes. An empty table always gets an insert, except
    // for the held writer, which may only update and so gives up below.
    const double r = Uniform();
    char op = updatesOnly ? 'U' : (r < 0.35 || rows.isEmpty()) ? 'I' : (r < 0.8 ? 'U' : 'D');
    if (op != 'I' && rows.isEmpty())
        return false;
    // Seed 7, edit 12 on laptop-1 gives the token "t7-12-laptop-1". It is unique within the
    // campaign, so a value found in any copy points back to the one edit that wrote it. Deletes
    // have no token.
    Edit e;
    e.id = m_nextEditId++;
    e.computer = c.name;
    e.table = table;
    e.op = QLatin1Char(op);
    e.token = op == 'D' ? QString()
                        : QStringLiteral("%1%2-%3-%4")
                              .arg(QLatin1Char(updatesOnly ? 'w' : 't'))
                              .arg(m_o.seed)
                              .arg(e.id)
                              .arg(c.name);
    const double amount = Below(100000) / 100.0;
    QString why;
    bool ok = false;
    if (op == 'I') {
        // The identifier is chosen here and not by the database, so the ledger can follow the row
        // through all copies.
        e.uid = krna::test::NewID();
        if (table == QLatin1String("Customers")) {
            ok = Exec(
                db,
                QStringLiteral("INSERT INTO Customers (UniqueID, CustomerNumber, FirstName, LastName, Notes, Balance, "
                               "Email) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {e.uid, QStringLiteral("H%1").arg(e.id), QStringLiteral("First%1").arg(Below(50)),
                 QStringLiteral("Last%1").arg(Below(50)), e.token, amount, QStringLiteral("c%1@example.com").arg(e.id)},
                &why);
        } else if (table == QLatin1String("Products")) {
            ok = Exec(db,
                      QStringLiteral(
                          "INSERT INTO Products (UniqueID, SKU, Name, Description, Price, Cost, Taxable, Inactive) "
                          "VALUES (?, ?, ?, ?, ?, ?, 1, 0)"),
                      {e.uid, QStringLiteral("SKU-H%1").arg(e.id), QStringLiteral("Fabric %1").arg(Below(90)), e.token,
                       amount, amount / 2},
                      &why);
        } else if (table == QLatin1String("Orders")) {
            // The number holds the edit in its upper digits and the computer in the last: edit 12
            // on laptop-2 gives 700000 + 120 + 2 = 700122. Two computers therefore cannot produce
            // the same one. Without customers the order is made with an empty reference.
            const QStringList customers = Uids(db, QStringLiteral("Customers"));
            // Orders made on a workstation wait for the order-number step (SyncState 0);
            // the main system's own are numbered already.
            ok = Exec(db,
                      QStringLiteral("INSERT INTO Orders (UniqueID, OrderNumber, ReferenceNumber, State, SyncState, "
                                     "CustomerUniqueID, Total, Notes) VALUES (?, ?, ?, 1, ?, ?, ?, ?)"),
                      {e.uid, 700000 + e.id * 10 + c.index, c.index, c.isMain ? 1 : 0,
                       customers.isEmpty() ? QString() : customers.at(Below(int(customers.size()))), amount, e.token},
                      &why);
        } else if (table == QLatin1String("OrderItems")) {
            const QStringList orders = Uids(db, QStringLiteral("Orders"));
            // An item needs an order to belong to; without one the attempt ends here and the
            // caller rolls back.
            if (orders.isEmpty())
                return false;
            ok = Exec(
                db,
                QStringLiteral("INSERT INTO OrderItems (UniqueID, OrderUniqueID, LineNumber, Description, Quantity, "
                               "Price, Amount) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {e.uid, orders.at(Below(int(orders.size()))), 1 + Below(20), e.token, 1 + Below(5), amount, amount},
                &why);
        } else {
            const QStringList customers = Uids(db, QStringLiteral("Customers"));
            // 16 to 215 bytes of any value, zero included, so the content has to travel as binary
            // data and not as text.
            QByteArray content(16 + Below(200), '\0');
            for (char& ch : content) ch = static_cast<char>(Below(256));
            // Types 1 and 4 travel in full copies too (2 and 3 do not).
            ok = Exec(db,
                      QStringLiteral("INSERT INTO Attachments (UniqueID, ParentTable, ParentUniqueID, AttachmentType, "
                                     "FileName, ContentType, Content, Description) VALUES (?, 'Customers', ?, ?, ?, "
                                     "'application/octet-stream', ?, ?)"),
                      {e.uid, customers.isEmpty() ? QString() : customers.at(Below(int(customers.size()))),
                       Chance(0.5) ? 1 : 4, QStringLiteral("file%1.bin").arg(e.id), content, e.token},
                      &why);
        }
        // The edit is only handed over here; it counts once the caller has committed.
        if (ok)
            out->push_back(e);
        return ok;
    }
    // A running pass can delete the chosen row between the list query and the statement. The
    // updates and deletes below therefore insist on a changed row, or an edit without effect would
    // be recorded.
    e.uid = rows.at(Below(int(rows.size())));
    if (op == 'U') {
        if (table == QLatin1String("Customers"))
            ok = Exec(db, QStringLiteral("UPDATE Customers SET Notes = ?, Balance = ?, Email = ? WHERE UniqueID = ?"),
                      {e.token, amount, QStringLiteral("u%1@example.com").arg(e.id), e.uid}, &why, true);
        else if (table == QLatin1String("Products"))
            ok = Exec(db, QStringLiteral("UPDATE Products SET Description = ?, Price = ? WHERE UniqueID = ?"),
                      {e.token, amount, e.uid}, &why, true);
        else if (table == QLatin1String("Orders"))
            ok = Exec(db, QStringLiteral("UPDATE Orders SET Notes = ?, Total = ? WHERE UniqueID = ?"),
                      {e.token, amount, e.uid}, &why, true);
        else if (table == QLatin1String("OrderItems"))
            ok = Exec(db, QStringLiteral("UPDATE OrderItems SET Description = ?, Quantity = ? WHERE UniqueID = ?"),
                      {e.token, 1 + Below(9), e.uid}, &why, true);
        else
            ok = Exec(db, QStringLiteral("UPDATE Attachments SET Description = ?, FileName = ? WHERE UniqueID = ?"),
                      {e.token, QStringLiteral("renamed%1.bin").arg(e.id), e.uid}, &why, true);
        if (ok)
            out->push_back(e);
        return ok;
    }
    // A delete; an order goes with its items.
    std::vector<Edit> deleted;
    // Each item is its own edit with its own number, since the ledger follows rows. The items go
    // before the order. If one fails, the earlier deletes still sit in the open transaction, so
    // the caller must roll back; nothing reaches `out` until the order itself is gone.
    if (table == QLatin1String("Orders")) {
        for (const QString& item :
             Uids(db, QStringLiteral("OrderItems"), QStringLiteral("WHERE OrderUniqueID = ?"), {e.uid})) {
            Edit d = e;
            d.id = m_nextEditId++;
            d.table = QStringLiteral("OrderItems");
            d.uid = item;
            if (!Exec(db, QStringLiteral("DELETE FROM OrderItems WHERE UniqueID = ?"), {item}, &why, true))
                return false;
            deleted.push_back(d);
        }
    }
    ok = Exec(db, QStringLiteral("DELETE FROM %1 WHERE UniqueID = ?").arg(table), {e.uid}, &why, true);
    if (ok) {
        deleted.push_back(e);
        out->insert(out->end(), deleted.begin(), deleted.end());
    }
    return ok;
}

// `count` edits on one copy, each its own transaction, as the business application makes them.
void Campaign::EditBurst(Copy& c, int count)
{
    for (int i = 0; i < count; ++i) {
        // Read again before each edit, because a pass running at the same time can take the
        // workstation out of state 4 in the middle of a burst.
        if (!c.isMain && State(c) != 4)
            return;
        std::vector<Edit> made;
        Database& db = *c.db;
        if (!db.Connection().transaction())
            continue;
        // The edit is recorded after the commit has succeeded. A failed statement or commit leads
        // to the rollback, which also takes away half-done order deletes.
        if (RandomEdit(c, db, &made) && db.Connection().commit()) {
            Record(made, NowMs());
        } else {
            db.Connection().rollback();
        }
    }
}

// Moves the agent's logs into one file per computer, under a header for the pass. The sources are
// removed, so the next call finds only what was written since. It must run after the process has
// ended.
void Campaign::ArchiveLog(Copy& c, const QString& header)
{
    QFile archive(c.logArchive);
    if (!archive.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    archive.write(header.toUtf8() + '\n');
    QDir logs(c.pc->LogFolder());
    // Time alone sorts the newest first; Reversed puts the oldest first, so that the archive reads
    // forwards.
    const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Time | QDir::Reversed);
    for (const QString& f : files) {
        QFile file(logs.filePath(f));
        if (file.open(QIODevice::ReadOnly))
            archive.write(file.readAll());
        file.close();
        QFile::remove(logs.filePath(f));
    }
}

// The step a killed pass was in: the last status text it showed before the kill.
QString Campaign::KilledStep(Copy& c, qint64 killMs)
{
    QFile trace(c.statusTrace);
    QString last;
    if (trace.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(trace.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString& line : lines) {
            // Texts stamped after the planned instant are passed over. The real kill comes
            // slightly later, as the loop in RunPasses has to notice that the time has come.
            const qsizetype space = line.indexOf(QLatin1Char(' '));
            if (space < 0 || line.left(space).toLongLong() > killMs)
                continue;
            last = line.mid(space + 1);
        }
    }
    trace.close();
    QFile::remove(c.statusTrace);
    // One name per step: the texts that name a workstation or end in "..." are folded.
    const qsizetype quote = last.indexOf(QLatin1Char('\''));
    // "Reading 'laptop-1'..." and "Reading 'laptop-2'..." both become "Reading" and are counted as
    // one step.
    if (quote > 0)
        last = last.left(quote).trimmed();
    if (last.isEmpty())
        last = QStringLiteral("(before the first step)");
    else if (last.startsWith(QLatin1String("KRNA 5.0")))
        last = QStringLiteral("(start-up, or the end of the pass)");
    // The prefix keeps the steps of the main system apart from those of the workstations in the
    // kill counts.
    return (c.isMain ? QStringLiteral("main: ") : QStringLiteral("workstation: ")) + last;
}

void Campaign::Start(Launch& l, bool mayKill)
{
    Copy& c = *l.copy;
    // Lines of an earlier pass would otherwise mix into this one's profile or kill step.
    QFile::remove(c.statusTrace);
    // The 1 for the main system is a filler; Finish looks at this value for workstations only.
    l.stateBefore = c.isMain ? 1 : State(c);
    l.heldAtStart = c.isMain && m_holding;
    l.proc = c.pc->Start({QStringLiteral("--once"), QStringLiteral("/Companies"), c.pc->CompaniesDir()});
    // Taken after the process has started, so offsets in the profile and the kill instants are
    // measured from the same point.
    l.startMs = NowMs();
    if (!mayKill || !Chance(m_o.killChance))
        return;
    // Half of the kills land at an instant drawn over the whole pass (so the long steps
    // get most of them), half in a step drawn first (so that short steps get theirs).
    const auto& profile = c.lastProfile;
    if (profile.size() >= 2 && Chance(0.5)) {
        // Each step is equally likely, whatever its length. With texts at 0, 100 and 900 ms the
        // draw is between 0 to 100 and 100 to 900; the last text has no end and is left out.
        const size_t i = static_cast<size_t>(Below(static_cast<int>(profile.size()) - 1));
        const qint64 from = profile[i].first;
        // Keeps the span at 1 ms or more when two texts carry the same stamp.
        const qint64 to = std::max(from + 1, profile[i + 1].first);
        l.killAtMs = l.startMs + from + static_cast<qint64>(Uniform() * static_cast<double>(to - from));
    } else {
        // Reaches 20% past the expected end: the first estimate of 900 ms gives an instant from 0
        // up to 1080 ms. A pass that ends before its instant counts as an ordinary one.
        l.killAtMs = l.startMs + static_cast<qint64>(Uniform() * c.passMsEstimate * 1.2);
    }
}

// Closes the books on a pass that has ended, by itself or by a kill: figures, profile, state
// change, logs and the pass record. The process must be gone by now, because its trace and log
// files are read and removed here.
void Campaign::Finish(Launch& l)
{
    Copy& c = *l.copy;
    PassRecord p;
    p.computer = c.name;
    p.startMs = l.startMs;
    p.endMs = NowMs();
    p.killed = l.killed;
    ++m_f.passes;
    if (l.killed) {
        ++m_f.kills;
        p.step = KilledStep(c, l.killAtMs);
        ++m_killSteps[p.step];
    } else {
        // Profile and estimate are learned from passes that were not killed; a cut-off pass would
        // make both too short.
        c.lastProfile = ReadStatusTrace(c.statusTrace, l.startMs);
        QFile::remove(c.statusTrace);
        const int ms = static_cast<int>(p.endMs - p.startMs);
        // A moving average: an estimate of 900 and a pass of 1400 ms give 720 + 280 = 1000.
        c.passMsEstimate = 0.8 * c.passMsEstimate + 0.2 * ms;
        // A crash counts as a failure just like a non-zero exit code, but only where the campaign
        // did not do the killing.
        if (l.proc->exitStatus() != QProcess::NormalExit || l.proc->exitCode() != 0) {
            const QString output = QString::fromUtf8(l.proc->readAll());
            // A main pass that met the second writer's open transaction could not read the
            // journal up to a safe point, sent nothing, and rightly says "not synced": the
            // changes go with a later pass (which the clean rounds check).
            if (l.heldAtStart && l.proc->exitStatus() == QProcess::NormalExit && l.proc->exitCode() == 1 &&
                output.contains(QStringLiteral("because a transaction that writes it stayed open"))) {
                ++m_f.deferredPasses;
            } else {
                ++m_f.failedPasses;
                Say(QStringLiteral("pass on %1 failed: exit %2: %3")
                        .arg(c.name)
                        .arg(l.proc->exitCode())
                        .arg(output.left(2000)));
            }
        }
    }
    // Read for killed passes too, since a pass can have committed its change of state before the
    // kill reached it.
    p.stateAfter = State(c);
    // Reaching state 4 from any other state is taken as the arrival of a full copy, and its time
    // goes to the ledger.
    if (!c.isMain && l.stateBefore != 4 && p.stateAfter == 4)
        m_lastFullCopy[c.name] = p.endMs;
    ArchiveLog(c, QStringLiteral("=== pass %1 on %2 %3 %4")
                      .arg(m_f.passes)
                      .arg(c.name)
                      .arg(p.startMs)
                      .arg(l.killed ? QStringLiteral("killed at %1 in %2").arg(l.killAtMs).arg(p.step)
                                    : QStringLiteral("ended at %1").arg(p.endMs)));
    m_passes.push_back(p);
    l.done = true;
}

// Starts all given passes at once and returns when the last has ended. One loop does the waiting,
// the planned kills, the edits in between and the commit of the held transaction, so none of them
// needs a thread.
void Campaign::RunPasses(std::vector<Copy*> copies, bool mayKill, bool editWhileRunning)
{
    // Sized once at the start; the Launch objects stay in place while the loop refers to them.
    std::vector<Launch> running(copies.size());
    for (size_t i = 0; i < copies.size(); ++i) {
        running[i].copy = copies[i];
        Start(running[i], mayKill);
    }
    // The business application keeps working while passes run.
    qint64 editAt = -1;
    Copy* editOn = nullptr;
    if (editWhileRunning && Chance(0.5)) {
        // Any of the three computers can be chosen, including one that runs no pass at the moment.
        editOn = &m_copies[static_cast<size_t>(Below(3))];
        editAt = NowMs() + static_cast<qint64>(Uniform() * editOn->passMsEstimate);
    }
    for (;;) {
        bool any = false;
        for (Launch& l : running) {
            if (l.done)
                continue;
            // Tested before the kill time, so a pass that has already ended by itself is not
            // booked as killed. The wait of 1 ms also keeps the loop from spinning.
            if (l.proc->waitForFinished(1)) {
                Finish(l);
                continue;
            }
            if (l.killAtMs >= 0 && NowMs() >= l.killAtMs) {
                // On Unix this is SIGKILL: the agent gets no chance to clean up, and its files and
                // transactions stay as they are at that instant.
                l.proc->kill();
                l.proc->waitForFinished(10000);
                l.killed = true;
                Finish(l);
                continue;
            }
            // A hanging pass would stop the whole campaign. It is counted as failed, and Finish
            // counts it as a kill as well.
            if (NowMs() - l.startMs > 300000) {
                Say(QStringLiteral("pass on %1 hangs: killed after 300 s").arg(l.copy->name));
                ++m_f.failedPasses;
                l.proc->kill();
                l.proc->waitForFinished(10000);
                l.killed = true;
                Finish(l);
                continue;
            }
            any = true;
        }
        if (editOn && NowMs() >= editAt) {
            EditBurst(*editOn, 1 + Below(2));
            // One burst per call. If the passes end before its time comes, it does not happen.
            editOn = nullptr;
        }
        // The held transaction commits after a moment even if a pass waits for its rows.
        if (m_holding && NowMs() >= m_commitHeldAt)
            CommitHeld();
        if (!any)
            break;
    }
}

// The main system sends reset data once a workstation that asked has been quiet for five
// minutes; the campaign lets those minutes pass through the main database's own clock.
void Campaign::AgeResets()
{
    // Sets the last contact to six minutes ago, past the five-minute limit, in UTC on both
    // engines. Only rows in state 5 or 6 are touched, so the others keep their real time.
    Copy& main = m_copies[0];
    const QString older = main.db->Engine() == SqlEngine::PostgreSQL
                              ? QStringLiteral("timezone('UTC', now()) - interval '6 minutes'")
                              : QStringLiteral("strftime('%Y-%m-%d %H:%M:%S', 'now', '-6 minutes')");
    Exec(*main.db,
         QStringLiteral("UPDATE RoamingWorkstations SET LastReceivedFrom = %1 WHERE SyncState IN (5, 6)").arg(older),
         {});
}

// One round: reset requests, ageing, edits on all copies, perhaps a held transaction, then one
// pass on each computer in one of three patterns.
void Campaign::Round()
{
    ++m_f.rounds;
    // Now and then a workstation asks for a sync reset (as the business application does).
    for (size_t i = 1; i < m_copies.size(); ++i) {
        Copy& c = m_copies[i];
        // The chance is drawn first, so the state is queried only when a reset is due.
        if (Chance(m_o.resetChance) && State(c) == 4) {
            if (c.pc->Admin({QStringLiteral("reset"), QStringLiteral("--psd"), c.pc->Psd()}).ok()) {
                ++m_f.resets;
                m_log.write(QStringLiteral("%1 round %2: reset requested on %3\n")
                                .arg(NowMs())
                                .arg(m_f.rounds)
                                .arg(c.name)
                                .toUtf8());
                m_log.flush();
            }
        }
    }
    AgeResets();
    for (Copy& c : m_copies) EditBurst(c, Below(4));

    // On PostgreSQL, a second writer opens a transaction, writes, and commits only after
    // the main pass (or after a moment, if the pass waits for its row): its journal
    // entries take IDs below entries that commit before it.
    Copy& main = m_copies[0];
    // `slow` exists only with PostgreSQL; on SQLite the test ends there and nothing is drawn.
    if (main.slow && Chance(0.5) && main.slow->Connection().transaction()) {
        m_holding = true;
        m_held.clear();
        m_heldFailed = false;
        // One or two updates, whose tokens begin with "w" and so can be told from ordinary edits.
        for (int i = 0, n = 1 + Below(2); i < n; ++i)
            if (!RandomEdit(main, *main.slow, &m_held, true))
                m_heldFailed = true;  // a failed statement spoils a PostgreSQL transaction
        EditBurst(main, 1);           // commits while the held transaction is still open
        // Between 300 and 2799 ms from now; RunPasses watches for the moment.
        m_commitHeldAt = NowMs() + 300 + Below(2500);
    }

    // A replicated folder catches up in the background; now and then the round waits
    // for it, otherwise the passes meet copies that lag behind.
    if (m_o.share == krna::test::ShareKind::Syncthing && Chance(m_o.settleChance))
        Settle();
    // The shuffled order matters for mode 0 only, where the passes run one after another; without
    // overlap that is the only mode.
    std::vector<Copy*> order{&m_copies[0], &m_copies[1], &m_copies[2]};
    std::shuffle(order.begin(), order.end(), m_rng);
    const int mode = m_o.overlap ? Below(3) : 0;
    if (mode == 0) {
        for (Copy* c : order) RunPasses({c}, true, true);
    } else if (mode == 1) {
        // The main system's pass overlaps one workstation's.
        const size_t w = 1 + static_cast<size_t>(Below(2));
        RunPasses({&m_copies[0], &m_copies[w]}, true, true);
        // The remaining workstation: for w = 1 it is 2, and for w = 2 it is 1.
        RunPasses({&m_copies[3 - w]}, true, true);
    } else {
        RunPasses({&m_copies[0], &m_copies[1], &m_copies[2]}, true, true);
    }
    // If the passes ended before the planned moment, the transaction is closed here, so none stays
    // open into the next round.
    if (m_holding)
        CommitHeld();
}

// A folder that does not settle is counted and reported, and the campaign goes on.
void Campaign::Settle()
{
    QString why;
    if (!m_fleet->Settle(&why)) {
        ++m_f.unsettled;
        Say(QStringLiteral("FINDING share: ") + why);
    }
}

// Ends the held transaction one way or the other. The edits enter the ledger with the time of the
// commit, not of the writing, since other connections see them from then on. After a failed
// statement or commit they are dropped.
void Campaign::CommitHeld()
{
    Copy& main = m_copies[0];
    m_holding = false;
    if (!m_heldFailed && main.slow->Connection().commit()) {
        Record(m_held, NowMs());
        ++m_f.heldTransactions;
    } else {
        main.slow->Connection().rollback();
    }
    m_held.clear();
}

// Files left in the SYNC folder for a receiver: everything but heartbeat files and the
// hidden files of deliveries in progress (a killed delivery leaves one behind; the
// delivering computer clears its own later).
int FilesWaiting(const QString& folder)
{
    int n = 0;
    for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::System))
        if (!f.startsWith(QLatin1Char('.')) && !f.endsWith(QLatin1String(".rhb"), Qt::CaseInsensitive))
            ++n;
    return n;
}

// Counts what FilesWaiting leaves out: the files whose names begin with a dot.
int DeliveryDebris(const QString& folder)
{
    int n = 0;
    for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (f.startsWith(QLatin1Char('.')))
            ++n;
    return n;
}

// True when nothing is left to exchange: no files waiting, both sides of each workstation in state
// 4, matching counters and no unsent journal entries. Otherwise *why names the first obstacle
// found.
bool Campaign::Quiet(QString* why)
{
    const int waiting = FilesWaiting(m_fleet->Main().SyncFolder());
    if (waiting > 0) {
        *why = QStringLiteral("%1 sync files waiting").arg(waiting);
        return false;
    }
    Copy& main = m_copies[0];
    for (size_t i = 1; i < m_copies.size(); ++i) {
        Copy& c = m_copies[i];
        QSqlQuery q(c.db->Connection());
        q.exec(
            QStringLiteral("SELECT SyncState, NextSequenceToMain, NextSequenceFromMain, LastAuditID, "
                           "(SELECT COALESCE(MAX(ID), 0) FROM AuditLog) FROM Company"));
        if (!q.next()) {
            *why = c.name + QStringLiteral(": Company cannot be read");
            return false;
        }
        QSqlQuery r(main.db->Connection());
        r.prepare(
            QStringLiteral("SELECT SyncState, NextSequenceToRoaming, NextSequenceFromRoaming FROM "
                           "RoamingWorkstations WHERE Name = ?"));
        r.addBindValue(c.name);
        if (!r.exec() || !r.next()) {
            *why = c.name + QStringLiteral(": no RoamingWorkstations row");
            return false;
        }
        if (q.value(0).toInt() != 4 || r.value(0).toInt() != 4) {
            *why = QStringLiteral("%1: state %2 here, %3 on the main system")
                       .arg(c.name)
                       .arg(q.value(0).toInt())
                       .arg(r.value(0).toInt());
            return false;
        }
        // The counters are compared crosswise: what a workstation will send next must be what the
        // main system expects next, and the reverse. If one side has 8 and the other 7, a file is
        // still on its way or was not taken.
        if (q.value(1).toLongLong() != r.value(2).toLongLong() || q.value(2).toLongLong() != r.value(1).toLongLong()) {
            *why = QStringLiteral("%1: counters to main %2/%3, from main %4/%5")
                       .arg(c.name)
                       .arg(q.value(1).toLongLong())
                       .arg(r.value(2).toLongLong())
                       .arg(q.value(2).toLongLong())
                       .arg(r.value(1).toLongLong());
            return false;
        }
        // With LastAuditID at 120 and a highest journal ID of 123, entries are still waiting to be
        // sent. An empty journal counts as 0.
        if (q.value(4).toLongLong() > q.value(3).toLongLong()) {
            *why = QStringLiteral("%1: journal entries above LastAuditID not sent").arg(c.name);
            return false;
        }
    }
    return true;
}

// Groups the trigger rows by UniqueID. Reading them in Seq order keeps the events of each row in
// the order in which they were written.
Trail ReadTrail(Database& db)
{
    Trail trail;
    QSqlQuery q(db.Connection());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT Seq, Tbl, Uid, Token, Op, AtMs FROM HarnessTrail ORDER BY Seq")))
        return trail;
    while (q.next()) {
        TrailEvent e;
        e.seq = q.value(0).toLongLong();
        e.table = QLatin1String(WatchedTable(q.value(1).toString()).table);
        e.uid = q.value(2).toString();
        e.token = q.value(3).toString();
        {
            const QString op = q.value(4).toString();
            e.op = op.isEmpty() ? QChar() : op.at(0);
        }
        e.atMs = q.value(5).toLongLong();
        trail[e.uid].push_back(e);
    }
    return trail;
}

// Reads the token each surviving row holds now. All five tables share one map keyed by UniqueID,
// so an identifier must not occur in two of them; a row that is gone has no entry.
CopyState ReadFinal(Database& db)
{
    CopyState state;
    for (const Watched& w : kWatched) {
        QSqlQuery q(db.Connection());
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT UniqueID, %1 FROM %2")
                        .arg(QLatin1String(w.tokenColumn), QLatin1String(w.table))))
            continue;
        while (q.next()) state.insert(q.value(0).toString(), RowState{true, q.value(1).toString()});
    }
    return state;
}

// Collects the evidence from all copies and passes it to the ledger. It reads the databases as
// they are now, so it belongs after the clean passes.
void Campaign::Judge(Figures& f)
{
    LedgerInput in;
    in.edits = m_edits;
    in.passes = m_passes;
    in.mainComputer = m_copies[0].name;
    in.lastFullCopyMs = m_lastFullCopy;
    for (const Watched& w : kWatched)
        if (w.changeOnly)
            in.changeOnlyTables << QLatin1String(w.table);
    for (Copy& c : m_copies) {
        in.trails[c.name] = ReadTrail(*c.db);
        in.finals[c.name] = ReadFinal(*c.db);
    }
    // The crash:: prefix reaches the ledger's function; without it the name would mean this
    // member.
    const Verdict v = crash::Judge(in);
    f.lost = v.lost;
    f.stale = v.stale;
    f.diverged = v.diverged;
    int shown = 0;
    for (const Finding& finding : v.findings) {
        // At most 40 findings are printed; the totals above cover all of them.
        if (++shown > 40) {
            Say(QStringLiteral("... %1 findings in all").arg(v.findings.size()));
            break;
        }
        Say(QStringLiteral("FINDING %1: %2").arg(finding.kind, finding.text));
    }
}

Figures Campaign::Run()
{
    Say(QStringLiteral("crash campaign: seed %1, %2 kills, main on %3")
            .arg(m_o.seed)
            .arg(m_o.kills)
            .arg(m_o.postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite")));
    QString why;
    if (!SetUp(&why)) {
        Say(QStringLiteral("set-up failed: ") + why);
        // A failed set-up is reported as not converged and with one failed pass, so its figures do
        // not look like those of a finished run.
        m_f.roundsToConverge = -1;
        m_f.failedPasses = 1;
        return m_f;
    }
    // With a kill target the rounds go on until it is met; without one their number decides.
    // maxRounds limits both.
    while (m_f.rounds < m_o.maxRounds && (m_o.kills > 0 ? m_f.kills < m_o.kills : m_f.rounds < m_o.rounds)) {
        Round();
        if (m_o.verbose || m_f.rounds % 25 == 0)
            Say(QStringLiteral("round %1: %2 passes, %3 kills, %4 edits")
                    .arg(m_f.rounds)
                    .arg(m_f.passes)
                    .arg(m_f.kills)
                    .arg(m_f.edits));
    }

    // Clean passes until quiet: the workstations, then the main system, nothing killed.
    for (int r = 1; r <= m_o.convergeRounds; ++r) {
        // Repeated in each clean round, so a workstation still waiting for its reset data need not
        // sit out the real five minutes.
        AgeResets();
        // The workstations go first so that the main system's pass can take what they have just
        // sent. Settling before each pass means that none meets a lagging folder, and no edits are
        // made any more, so the work left can run out.
        for (size_t c : {1, 2, 0}) {
            Settle();
            RunPasses({&m_copies[c]}, false, false);
        }
        Settle();
        if (Quiet(&why)) {
            m_f.roundsToConverge = r;
            break;
        }
        if (m_o.verbose)
            Say(QStringLiteral("converging, round %1: %2").arg(r).arg(why));
    }
    if (m_f.roundsToConverge < 0)
        Say(QStringLiteral("not quiet after %1 clean rounds: %2").arg(m_o.convergeRounds).arg(why));

    // The checks.
    for (size_t i = 0; i < m_copies.size(); ++i) {
        // Syncthing puts "sync-conflict" into the name of a copy it sets aside when two sides
        // changed the same file. Each computer's own view is searched.
        const QStringList conflicts =
            QDir(m_copies[i].pc->SyncFolder())
                .entryList({QStringLiteral("*.sync-conflict-*")}, QDir::Files | QDir::Hidden | QDir::System);
        m_f.conflictCopies += static_cast<int>(conflicts.size());
        if (!conflicts.isEmpty())
            Say(QStringLiteral("FINDING conflict copies on %1: %2")
                    .arg(m_copies[i].name, conflicts.join(QStringLiteral(", "))));
    }
    m_f.filesWaiting = FilesWaiting(m_fleet->Main().SyncFolder());
    m_f.debris = DeliveryDebris(m_fleet->Main().SyncFolder());
    if (m_f.filesWaiting > 0)
        Say(QStringLiteral("FINDING waiting: ") + QDir(m_fleet->Main().SyncFolder())
                                                      .entryList(QDir::Files | QDir::Hidden | QDir::System)
                                                      .join(QStringLiteral(", ")));
    for (size_t i = 0; i < m_copies.size(); ++i) {
        // Looks from the workstation's side; the query on RoamingWorkstations below looks from the
        // main system's, so one stuck workstation can count twice.
        if (!m_copies[i].isMain && State(m_copies[i]) != 4)
            ++m_f.stuckCompanies;
        for (size_t j = i + 1; j < m_copies.size(); ++j) {
            // Goes on after a difference, so that all three pairs are reported.
            if (!m_fleet->Equal(*m_copies[i].pc, *m_copies[j].pc, &why)) {
                ++m_f.unequalPairs;
                Say(QStringLiteral("FINDING unequal: ") + why.left(3000));
            }
        }
    }
    {
        QSqlQuery q(m_copies[0].db->Connection());
        q.exec(QStringLiteral("SELECT COUNT(*) FROM RoamingWorkstations WHERE SyncState <> 4"));
        if (q.next())
            m_f.stuckCompanies += q.value(0).toInt();
    }
    {
        // Every workstation order's number is queued once: one number row on the main system.
        QSqlQuery q(m_copies[0].db->Connection());
        if (q.exec(QStringLiteral("SELECT OrderUniqueID, COUNT(*) FROM OrderNumberSync GROUP BY OrderUniqueID "
                                  "HAVING COUNT(*) > 1"))) {
            while (q.next()) {
                ++m_f.numbersTwice;
                Say(QStringLiteral("FINDING numbers: order %1 has %2 number rows on the main system")
                        .arg(q.value(0).toString())
                        .arg(q.value(1).toInt()));
            }
        }
    }
    Judge(m_f);
    m_f.killSteps = m_killSteps;
    // A failed campaign keeps its folder, with databases, logs and traces, for a later look; with
    // the keep option SetUp has arranged that already.
    if (!m_f.ok() && !m_o.keep) {
        m_fleet->KeepFolder();
        Say(QStringLiteral("the campaign folder is kept: %1").arg(m_fleet->Root()));
    }
    return m_f;
}

}  // namespace

// Each call gets a campaign of its own. When it ends, the connections close and the temporary
// folder is removed unless it was kept.
Figures RunCampaign(const Options& options)
{
    Campaign campaign(options);
    return campaign.Run();
}

}  // namespace krna::e2e::crash
