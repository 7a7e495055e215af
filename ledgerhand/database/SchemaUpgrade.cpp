/*
 * Upgrades an opened game database in two phases. First AskForUpgrades puts every question to the
 * user against the file as it stands. Then RunSchemaUpgrade runs thirteen numbered steps in a
 * fixed order: some only when accepted, the others with no question. Definition, demon-pill and
 * mental tables are rebuilt through UpgradeTable, which renames the table to a backup, creates it
 * with the new schema, copies the columns both share by name and drops the backup, all in one
 * transaction. Each finished step reports through Prompt under the shared caption.
 */
#include "ledgerhand/database/SchemaUpgrade.h"

#include "ledgerhand/database/Schema.h"

#include <QRegularExpression>

namespace {
// Caption shared by every question and message of the upgrade.
const QString kCaption = QString::fromUtf8("提示");

// Turns the UTF-8 literals of this file into QString.
QString U(const char* text)
{
    return QString::fromUtf8(text);
}

// True as soon as one wanted name is absent from fields, compared without case; an empty wanted
// list gives false.
bool LacksAny(const QStringList& fields, const QStringList& wanted)
{
    for (const QString& w : wanted)
        if (!ContainsNoCase(fields, w))
            return true;
    return false;
}

// Columns of the schema that the source has too, in the schema's order.
QStringList SharedColumns(const TableSchema& schema, const QStringList& source)
{
    QStringList shared;
    // Each name is quoted in the schema's spelling; SQLite matches column names without case, so
    // one list serves both sides of the INSERT … SELECT.
    for (const QString& name : schema.Names())
        if (ContainsNoCase(source, name))
            shared.append(QuoteId(name));
    return shared;
}

void CopyShared(Connection& db, const QString& from, const QString& to, const TableSchema& schema)
{
    const QStringList shared = SharedColumns(schema, db.FieldNames(from));
    // With no column in common the copy is skipped, since an empty column list would not be valid
    // SQL.
    if (shared.isEmpty())
        return;
    const QString list = shared.join(QStringLiteral(", "));
    // The same list fills both %2 slots, so values land by column name rather than by position; a
    // column only the new table has is left out of the insert.
    db.Exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(QuoteId(to), list, QuoteId(from)));
}

// Both helpers show their UTF-8 text under kCaption.
bool Ask(Prompt& prompt, const char* question)
{
    return prompt.AskOkCancel(kCaption, U(question));
}

void Tell(Prompt& prompt, const char* message)
{
    prompt.Inform(kCaption, U(message));
}

// Reads the declared width of StdItems.Name from its type, e.g. VARCHAR(14) gives 14 and counts as
// too narrow, VARCHAR(20) does not. A type with no parenthesised number, or no Name column, is not
// narrow.
bool NameTooNarrow(Connection& db)
{
    static const QRegularExpression width(QStringLiteral("\\(\\s*(\\d+)"));
    for (const ColumnInfo& c : db.Columns(QStringLiteral("StdItems"))) {
        if (c.name != QLatin1String("Name"))
            continue;
        const QRegularExpressionMatch m = width.match(c.type);
        return m.hasMatch() && m.captured(1).toInt() < 15;
    }
    return false;
}

// Creates the table and runs every insert in one transaction, so a failing insert leaves no
// half-filled table.
void CreateWithRows(Connection& db, const QString& table, const TableSchema& schema, const QStringList& inserts)
{
    Transaction tx(db);
    db.Exec(CreateTableSql(table, schema));
    for (const QString& sql : inserts)
        db.Exec(sql);
    tx.Commit();
}

// One upgradable definition table: its name, the backup name used during the rebuild, a function
// returning its current schema, the columns whose absence marks it old, and the question and
// success message.
struct DefinitionTable {
    const char* table;
    const char* renamed;
    const TableSchema& (*schema)();
    QStringList detect;
    const char* question;
    const char* done;
};

// Old when any detection column is missing; only the items check passes widthCheck, so there a
// narrow Name alone also counts.
bool DefinitionIsOld(Connection& db, const DefinitionTable& t, bool widthCheck = false)
{
    return LacksAny(db.FieldNames(QString::fromLatin1(t.table)), t.detect) || (widthCheck && NameTooNarrow(db));
}

void UpgradeDefinition(Connection& db, Prompt& prompt, const DefinitionTable& t)
{
    // No question here: the asking happened in AskForUpgrades.
    UpgradeTable(db, QString::fromLatin1(t.table), QString::fromLatin1(t.renamed), t.schema());
    Tell(prompt, t.done);
}

// Counts as current when either table has MagicNicety; old only when both lack it.
bool LevelTablesAreOld(Connection& db)
{
    return !ContainsNoCase(db.FieldNames("Warr"), "MagicNicety") &&
           !ContainsNoCase(db.FieldNames("pflyWarr"), "MagicNicety");
}

// Rebuilds every level table from LevelTemplate in one transaction. Existing tables are renamed to
// _<name>_old, then every table is created fresh, filled from its own backup and the backups
// dropped. A table with no backup of its own borrows one: Warr, Wizard, Taos and Goblin from
// _Warr_old, the others from _Spear_old. E.g. if Taos was absent but Warr existed, the new Taos
// gets Warr's shared columns.
void UpgradeLevelTables(Connection& db, Prompt& prompt)
{
    Transaction tx(db);
    const QStringList before = db.TableNames();
    auto old = [](const QString& t) { return QStringLiteral("_%1_old").arg(t); };
    for (const QString& t : LevelTables())
        if (ContainsNoCase(before, t))
            db.Exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QuoteId(t), QuoteId(old(t))));
    for (const QString& t : LevelTables())
        db.Exec(CreateTableSql(t, LevelTemplate()));
    // Read again after the renames so the backups are visible under their new names.
    const QStringList after = db.TableNames();
    for (const QString& t : LevelTables()) {
        QString source = old(t);
        if (!ContainsNoCase(after, source))
            source = (t == "Warr" || t == "Wizard" || t == "Taos" || t == "Goblin") ? old("Warr") : old("Spear");
        // Without a source either, the table stays empty.
        if (ContainsNoCase(after, source))
            CopyShared(db, source, t, LevelTemplate());
    }
    // Backups are dropped only after every copy, since one backup may feed several tables.
    for (const QString& t : LevelTables())
        if (ContainsNoCase(after, old(t)))
            db.Exec(QStringLiteral("DROP TABLE %1").arg(QuoteId(old(t))));
    tx.Commit();
    Tell(prompt, "(等级属性)数据库升级成功。");
}

// One row per level from 1 to 368, with the experience GoblinYaoDanExp gives for it; table and
// rows share one transaction.
void CreateGoblinYaoDan(Connection& db, Prompt& prompt)
{
    QStringList rows;
    for (int lv = 1; lv <= 368; ++lv)
        rows.append(
            QStringLiteral("INSERT INTO Goblin_YaoDan (Lv,Exp) VALUES (%1,%2);").arg(lv).arg(GoblinYaoDanExp(lv)));
    CreateWithRows(db, "Goblin_YaoDan", GoblinYaoDanSchema(), rows);
    Tell(prompt, "创建妖士妖丹属性表成功。");
}

// True when either spear table is absent, names compared without case.
bool SpearTablesMissing(const QStringList& tables)
{
    return !ContainsNoCase(tables, "Spear") || !ContainsNoCase(tables, "flySpear");
}

// Creates only the missing spear tables and seeds each from its goblin counterpart (Goblin to
// Spear, flyGoblin to flySpear) in one transaction. The table list is the caller's snapshot and is
// not read again here.
void UpgradeSpearTables(Connection& db, Prompt& prompt, const QStringList& tables)
{
    const bool hasSpear = ContainsNoCase(tables, "Spear");
    const bool hasFlySpear = ContainsNoCase(tables, "flySpear");
    Transaction tx(db);
    if (!hasSpear) {
        db.Exec(CreateTableSql("Spear", LevelTemplate()));
        // By name, not position: a Goblin left in an older layout still copies what it shares.
        CopyShared(db, "Goblin", "Spear", LevelTemplate());
    }
    if (!hasFlySpear) {
        db.Exec(CreateTableSql("flySpear", LevelTemplate()));
        CopyShared(db, "flyGoblin", "flySpear", LevelTemplate());
    }
    tx.Commit();
    Tell(prompt, "(灵枪)数据库升级成功。");
}
} // namespace

// The rename must come first so the new table can take the original name, and the drop comes after
// the copy, so at each step the data is held by one of the two tables.
void UpgradeTable(Connection& db, const QString& table, const QString& renamedTo, const TableSchema& schema)
{
    Transaction tx(db);
    db.Exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QuoteId(table), QuoteId(renamedTo)));
    db.Exec(CreateTableSql(table, schema));
    CopyShared(db, renamedTo, table, schema);
    db.Exec(QStringLiteral("DROP TABLE %1").arg(QuoteId(renamedTo)));
    tx.Commit();
}

namespace {
// The definition tables the upgrade widens, with the columns that tell an old one.
struct UpgradeDefinitions {
    // Only this entry is checked with the Name width as well (see DefinitionIsOld).
    DefinitionTable items{"StdItems",
                          "_StdItems_old_0228",
                          &StdItemsSchema,
                          {"Gc", "Feature", "Hole", "CLian1Attrib", "Color", "ExtID", "DnLooks", "CurIng", "Star"},
                          "当前(物品)数据库版本太低，是否需要升级？",
                          "(物品)数据库升级成功。"};
    DefinitionTable monsters{"Monster",
                             "_Monster_old",
                             &MonsterSchema,
                             {"AI", "ViewRange", "SDCMAX", "MilitaryExp", "Thump", "RepressDemonExp",
                              "SacredDamReducelv", "PomoAtk", "TaijiExp"},
                             "当前(怪物)数据库版本太低，是否需要升级？",
                             "(怪物)数据库升级成功。"};
    DefinitionTable skills{"Magic",
                           "_Magic_old",
                           &MagicSchema,
                           {"SPCode", "NewSpell"},
                           "当前(技能)数据库版本太低，是否需要升级？",
                           "(技能)数据库升级成功。"};
    DefinitionTable pets{"TaoistPet",
                         "_TaoistPet_0316",
                         &TaoistPetSchema,
                         {"HitSpeed", "Tenacity", "Thump"},
                         "当前宝宝属性数据库版本太低，是否需要升级？",
                         "宝宝属性数据库升级成功。"};
    DefinitionTable suites{"Suite",
                           "_Suite_old_20230104",
                           &SuiteSchema,
                           {"DefenceRate", "HpRate", "SacredRate"},
                           "当前套装属性方案数据库版本太低，是否需要升级？",
                           "套装属性方案数据库升级成功。"};
};

// The steps that ask first, with the user's answers.
struct UpgradePlan {
    // Set when at least one question was asked and every one was declined; RunSchemaUpgrade then
    // stops before any step.
    bool declinedAll = false;
    // One flag per asking step, true only when the step was needed and accepted.
    bool items = false, levels = false, spear = false, monsters = false, skills = false, pets = false, suites = false;
};

// Every question is asked before anything changes, each for the database as the steps
// before it would leave it, so that declining all of them leaves the file untouched:
// then the steps that ask nothing are skipped as well.
UpgradePlan AskForUpgrades(Connection& db, Prompt& prompt, const UpgradeDefinitions& defs)
{
    int asked = 0;
    int accepted = 0;
    // A step that is not needed counts as neither asked nor accepted.
    auto ask = [&](bool needed, const char* question) {
        if (!needed)
            return false;
        ++asked;
        const bool ok = Ask(prompt, question);
        accepted += ok ? 1 : 0;
        return ok;
    };
    UpgradePlan plan;
    plan.items = ask(DefinitionIsOld(db, defs.items, true), defs.items.question);
    plan.levels = ask(LevelTablesAreOld(db), "当前(等级属性)数据库版本太低，是否需要升级？");
    // The level upgrade creates the spear tables too.
    plan.spear = ask(!plan.levels && SpearTablesMissing(db.TableNames()), "当前(灵枪)数据库版本太低，是否需要升级？");
    plan.monsters = ask(DefinitionIsOld(db, defs.monsters), defs.monsters.question);
    plan.skills = ask(DefinitionIsOld(db, defs.skills), defs.skills.question);
    plan.pets = ask(DefinitionIsOld(db, defs.pets), defs.pets.question);
    // A missing suite table is created current (step 5), with nothing to upgrade.
    plan.suites = ask(db.HasTable("Suite") && DefinitionIsOld(db, defs.suites), defs.suites.question);
    // E.g. three questions asked and all declined gives true; no question asked at all gives
    // false, so a current database still gets the steps that ask nothing.
    plan.declinedAll = asked > 0 && accepted == 0;
    return plan;
}

// Steps 5 to 7: the suite and dragon-king tables when missing, the demon-pill columns.
void CreateSuiteDragonAndPillColumns(Connection& db, Prompt& prompt)
{
    if (!db.HasTable("Suite")) {
        db.Exec(CreateTableSql("Suite", SuiteSchema()));
        Tell(prompt, "创建套装属性方案表成功。");
    }
    if (!db.HasTable("Dragon")) {
        // Dragon is created and filled with DragonDefaultRows in one transaction.
        CreateWithRows(db, "Dragon", DragonSchema(), DragonDefaultRows());
        Tell(prompt, "创建龙王属性方案表成功。");
    }
    // Step 3 has created the demon-pill table when it was missing; one without an MP column is
    // rebuilt with GoblinYaoDanSchema, keeping its shared columns.
    if (!ContainsNoCase(db.FieldNames("Goblin_YaoDan"), "MP")) {
        UpgradeTable(db, "Goblin_YaoDan", "_Goblin_YaoDan_old_20130819", GoblinYaoDanSchema());
        Tell(prompt, "(妖丹)数据库升级成功。");
    }
}

// Each of the three mental-art tables lacking Tenacity or ReduceMAC is rebuilt with MentalSchema
// in its own UpgradeTable transaction and reported on its own, with no question asked.
void UpgradeMentalTables(Connection& db, Prompt& prompt)
{
    const struct {
        const char* table;
        const char* done;
    } mental[] = {{"MentalWarr", "战士天元心法数据库升级成功。"},
                  {"MentalWizard", "法师天元心法数据库升级成功。"},
                  {"MentalTaos", "道士天元心法数据库升级成功。"}};
    for (const auto& m : mental) {
        const QString table = QString::fromLatin1(m.table);
        if (LacksAny(db.FieldNames(table), {"Tenacity", "ReduceMAC"})) {
            UpgradeTable(db, table, QStringLiteral("_%1_old_20221123").arg(table), MentalSchema());
            Tell(prompt, m.done);
        }
    }
}

// Creates each missing immortal mental-art table and fills it by running XMentalDefaultScript with
// every JobTable replaced by the table's name, e.g. xMentalWarr. Table and script share one
// transaction, and existing tables are left as they are.
void CreateImmortalMentalTables(Connection& db, Prompt& prompt)
{
    const struct {
        const char* table;
        const char* done;
    } xmental[] = {{"xMentalWarr", "创建战士仙元心法数据表成功。"},
                   {"xMentalWizard", "创建法师仙元心法数据表成功。"},
                   {"xMentalTaos", "创建道士仙元心法数据表成功。"}};
    for (const auto& x : xmental) {
        const QString table = QString::fromLatin1(x.table);
        if (db.HasTable(table))
            continue;
        QString script = XMentalDefaultScript();
        script.replace(QStringLiteral("JobTable"), table);
        Transaction tx(db);
        db.Exec(CreateTableSql(table, XMentalSchema()));
        db.Exec(script);
        tx.Commit();
        Tell(prompt, x.done);
    }
}
} // namespace

void RunSchemaUpgrade(Connection& db, Prompt& prompt)
{
    // Built once, on the first call; the schema getters are called only when a step runs.
    static const UpgradeDefinitions defs;
    // Each step after this commits on its own, so an error in a later step leaves the earlier ones
    // in place.
    const UpgradePlan plan = AskForUpgrades(db, prompt, defs);
    if (plan.declinedAll)
        return;

    // 1. items
    if (plan.items)
        UpgradeDefinition(db, prompt, defs.items);
    // 2. level tables
    if (plan.levels)
        UpgradeLevelTables(db, prompt);
    // 3. demon pills
    const QStringList tables = db.TableNames();
    // The list is read after step 2, so it sees the spear tables the level upgrade created; step 3
    // adds only Goblin_YaoDan to the database, which step 4 does not look at.
    if (!ContainsNoCase(tables, "Goblin_YaoDan"))
        CreateGoblinYaoDan(db, prompt);
    // 4. spear tables, on the same list of tables
    if (plan.spear && SpearTablesMissing(tables))
        UpgradeSpearTables(db, prompt, tables);
    // 5 to 7. suites, dragon king, demon-pill columns
    CreateSuiteDragonAndPillColumns(db, prompt);
    // 8. mental arts
    UpgradeMentalTables(db, prompt);
    // 9 to 12. monsters, skills, pets, suites
    if (plan.monsters)
        UpgradeDefinition(db, prompt, defs.monsters);
    if (plan.skills)
        UpgradeDefinition(db, prompt, defs.skills);
    if (plan.pets)
        UpgradeDefinition(db, prompt, defs.pets);
    // The suite check is repeated against the database as it stands now, before rebuilding.
    if (plan.suites && DefinitionIsOld(db, defs.suites))
        UpgradeDefinition(db, prompt, defs.suites);
    // 13. immortal mental arts
    CreateImmortalMentalTables(db, prompt);
}
