#include "MainWindowTestSupport.h"

#include "platform/table/Table.h"
#include "vat/journal/ChangeJournal.h"
#include "vat/tasks/RunTexts.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace zam;
using namespace zam::test;

namespace {

using Kind = ScriptedPresenter::Kind;

std::string mandantDirName(std::int32_t mandant) {
    std::string digits = std::to_string(mandant);
    return "MAND" + std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits;
}

// Opens a table of the installation by directory, outside the window's aliases.
struct DirectTable {
    TTable table;
    DirectTable(const fs::path& dir, const std::string& name) {
        table.DatabaseName = dir.string();
        table.TableName = name;
        table.Open();
    }
};

bool passwordQueryOn(const fs::path& installation, std::int32_t mandant) {
    DirectTable t(installation / "System", "STMAND.DB");
    for (t.table.First(); !t.table.Eof(); t.table.Next()) {
        if (t.table.FieldByName("Mandant-Nr").AsInteger() == mandant)
            return t.table.FieldByName("Kennwort").AsBoolean();
    }
    throw std::runtime_error("tenant not listed");
}

// Lowest key number of a percentage, as the proposal picks it; -1 when none.
std::int32_t lowestKey(const fs::path& mandantDir, double percent) {
    DirectTable t(mandantDir, "STSTEUER.DB");
    std::int32_t key = -1;
    for (t.table.First(); !t.table.Eof(); t.table.Next()) {
        const std::int32_t k = t.table.FieldByName("Schlüssel").AsInteger();
        if (t.table.FieldByName("Prozent").AsFloat() == percent && (key == -1 || k < key))
            key = k;
    }
    return key;
}

struct Article {
    std::int32_t key;
    double net;
    double gross;
};

std::map<std::int32_t, Article> articles(const fs::path& mandantDir) {
    DirectTable t(mandantDir, "ARTIKEL.DB");
    std::map<std::int32_t, Article> result;
    for (t.table.First(); !t.table.Eof(); t.table.Next())
        result[t.table.FieldByName("Identnummer").AsInteger()] = {
            t.table.FieldByName("Mehrwertsteuer").AsInteger(),
            t.table.FieldByName("VKPreis1 Netto").AsFloat(),
            t.table.FieldByName("VKPreis1 Brutto").AsFloat()};
    return result;
}

// Gross price in cents from a net price in whole cents, halves away from zero.
std::int64_t grossCents(double net, int rate) {
    const std::int64_t netCents = std::llround(net * 100);
    const std::int64_t scaled = std::llabs(netCents) * (100 + rate);
    const std::int64_t cents = (scaled + 50) / 100;
    return netCents < 0 ? -cents : cents;
}

// Net price in cents from a gross price, halves away from zero.
std::int64_t netCents(double gross, int rate) {
    const std::int64_t grossCents = std::llround(gross * 100);
    const std::int64_t cents = (std::llabs(grossCents) * 200 + 100 + rate) / (2 * (100 + rate));
    return grossCents < 0 ? -cents : cents;
}

// Articles with `fromKey` now carry `toKey` and a gross price recomputed at
// `rate`; every other article is as it was. Returns how many were converted.
int expectConverted(const std::map<std::int32_t, Article>& before,
                    const std::map<std::int32_t, Article>& after, std::int32_t fromKey, std::int32_t toKey,
                    int rate, const std::string& where) {
    int converted = 0;
    EXPECT_EQ(before.size(), after.size()) << where;
    for (const auto& [id, old] : before) {
        const Article& now = after.at(id);
        EXPECT_EQ(now.net, old.net) << where << " article " << id;
        if (old.key != fromKey)
            continue;
        ++converted;
        EXPECT_EQ(now.key, toKey) << where << " article " << id;
        EXPECT_EQ(std::llround(now.gross * 100), grossCents(old.net, rate)) << where << " article " << id;
    }
    return converted;
}

class MainWindowRunTest : public MainWindowFixture {
protected:
    struct ProgressPoint {
        ControlState state;
        QString text;
    };
    std::vector<ProgressPoint> progressPoints;

    void startAndWatchProgress(const fs::path& programDir) {
        startWindow(programDir);
        auto windowProgress = window->MwSt()->OnProgress;
        window->MwSt()->OnProgress = [this, windowProgress](int total, int current, std::int32_t mandant,
                                                            const std::string& table, long double from,
                                                            long double to) {
            windowProgress(total, current, mandant, table, from, to);
            if (current % 50 == 0)
                progressPoints.push_back({controlState(*window), window->LabelInfo->text()});
        };
    }

    fs::path mandantDir(std::int32_t mandant) const { return installation() / mandantDirName(mandant); }

    std::vector<std::string> infosButTheWorkstationWarning() const {
        std::vector<std::string> infos = presenter->texts(Kind::Info);
        std::erase(infos, RunTexts::WorkstationWarning);
        return infos;
    }

    // A closing notice that opens with `opening`, then says per tenant what the
    // run changed and names its journal.
    void expectChangesNamed(const std::string& notice, const std::string& opening,
                            const std::vector<std::int32_t>& mandanten) const {
        EXPECT_EQ(notice.rfind(opening + "\n\n", 0), 0u) << notice;
        const fs::path journal = window->MwSt()->JournalFile();
        EXPECT_TRUE(fs::is_regular_file(journal)) << journal;
        EXPECT_NE(notice.find("\n\nProtokoll der Änderungen:\n" + journal.string()), std::string::npos)
            << notice;
        for (const std::int32_t mandant : mandanten)
            EXPECT_NE(notice.find("Mandant " + std::to_string(mandant) + ": "), std::string::npos) << notice;
        EXPECT_NE(notice.find(" geändert\n"), std::string::npos) << notice;
    }

    int rowWithPasswordQuery(bool on) const {
        for (int row = 1; row < window->DBGrid2->RowCount(); ++row) {
            if (passwordQueryOn(installation(), mandantOfRow(row)) == on)
                return row;
        }
        return -1;
    }

    // The single-workstation layout: VARNEX.INI in the installation directory, "DIR" empty.
    fs::path makeSingleStation() {
        std::ofstream(installation() / "VARNEX.INI", std::ios::binary)
            << "[VARNEX-DIR]\r\nDIR=\r\n\r\n[PROGRAMM]\r\nRevision=2019.2\r\n";
        return installation();
    }
};

ControlState normalisedColours(ControlState s) {
    // Before any run the buttons show the style's text colour.
    if (s.startCaption == "Umstellung starten" && s.startColour != Qt::red)
        s.startColour = Qt::black;
    if (s.settingsCaption == "Einstellungen ändern" && s.settingsColour != Qt::red)
        s.settingsColour = Qt::black;
    return s;
}

TEST_F(MainWindowRunTest, withoutATickEitherButtonOnlyAsksForATenant) {
    startWindow(workstationDir());
    for (QPushButton* button : {window->BtnStart, window->BtnEinstellungen}) {
        presenter->clear();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(messages(), std::vector{info(RunTexts::NoMandantSelected)})
            << button->objectName().toStdString();
        EXPECT_EQ(normalisedColours(controlState(*window)), stateAfterCreation());
    }
    EXPECT_TRUE(dialogMandanten.empty());
}

TEST_F(MainWindowRunTest, neinAtAnyQuestionChangesNoControl) {
    struct Case {
        const char* button;
        std::vector<bool> answers;
        std::vector<ScriptedPresenter::Message> expected;
    };
    const std::vector<Case> cases = {
        {"BtnStart",
         {false, false},
         {info(RunTexts::WorkstationWarning), question(BackupQuestionOf(PriceMode::KeepNet)),
          question(RunTexts::BackupOfferQuestion)}},
        {"BtnStart",
         {true, false},
         {info(RunTexts::WorkstationWarning), question(BackupQuestionOf(PriceMode::KeepNet)),
          question(RunTexts::StartQuestion)}},
        {"BtnEinstellungen", {false}, {question(RunTexts::SettingsQuestion)}},
    };
    startWindow(workstationDir());
    tick(1);
    for (const Case& c : cases) {
        presenter->clear();
        for (bool answer : c.answers)
            presenter->queueAnswer(answer);
        const ControlState state = controlState(*window);
        QTest::mouseClick(window->findChild<QPushButton*>(c.button), Qt::LeftButton);
        EXPECT_EQ(messages(), c.expected) << c.button << " " << c.answers.size();
        EXPECT_EQ(controlState(*window), state) << c.button << " " << c.answers.size();
    }
    EXPECT_TRUE(dialogMandanten.empty());
}

TEST_F(MainWindowRunTest, workstationWarningComesOnlyOnAWorkstationBeforeTheBackupQuestion) {
    struct Case {
        bool workstation;
        std::vector<ScriptedPresenter::Message> expected;
    };
    const Case cases[] = {
        {true,
         {info(RunTexts::WorkstationWarning), question(BackupQuestionOf(PriceMode::KeepNet)),
          question(RunTexts::BackupOfferQuestion)}},
        {false, {question(BackupQuestionOf(PriceMode::KeepNet)), question(RunTexts::BackupOfferQuestion)}},
    };
    for (const Case& c : cases) {
        startWindow(c.workstation ? workstationDir() : makeSingleStation());
        EXPECT_EQ(DMMain().IsWorkstation(), c.workstation);
        presenter->clear();
        presenter->queueAnswer(false);
        presenter->queueAnswer(false);
        tick(1);
        QTest::mouseClick(window->BtnStart, Qt::LeftButton);
        EXPECT_EQ(messages(), c.expected) << c.workstation;
        window.reset();
        ResetDataModules();
    }
}

// After "Nein" to the backup question the window offers the backup: made into
// the folder the user picks (on the installation's disk only after a warning),
// the run goes on; without a folder or when the backup fails the run ends
// before it starts, and says so.
TEST_F(MainWindowRunTest, neinToTheBackupQuestionOffersABackupIntoAChosenFolder) {
    startWindow(workstationDir());
    tick(1);
    const fs::path article = mandantDir(mandantOfRow(1)) / "ARTIKEL.DB";
    const std::string beforeRun = readBytes(article);
    const fs::path backups = root.path() / "Sicherungen";
    fs::create_directories(backups);
    const std::string sameDisk =
        "Der Ordner\n" + backups.string() +
        "\nliegt auf demselben Laufwerk wie die Installation. Fällt dieses Laufwerk "
        "aus, ist auch die Datensicherung verloren.\n\nTrotzdem in diesen Ordner sichern?";
    struct Case {
        const char* label;
        std::vector<fs::path> folders; // one per time the picker opens; empty: cancelled
        std::vector<bool> sameDiskAnswers;
        bool made;
        std::vector<std::string> infos;
    };
    const Case cases[] = {
        {"cancelled", {{}}, {}, false, {"Die Umstellung wurde nicht gestartet."}},
        {"folder missing", {root.path() / "fehlt"}, {}, false, {}},
        {"same disk refused, then cancelled",
         {backups, {}},
         {false},
         false,
         {"Die Umstellung wurde nicht gestartet."}},
        {"same disk accepted", {backups}, {true}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        presenter->clear();
        std::vector<fs::path> folders = c.folders;
        std::size_t asked = 0;
        window->ChooseBackupFolder = [&](const QString&) {
            ++asked;
            return QString::fromStdString(asked <= folders.size() ? folders[asked - 1].string() : "");
        };
        presenter->queueAnswer(false); // no backup yet
        presenter->queueAnswer(true);  // make one now
        for (bool answer : c.sameDiskAnswers)
            presenter->queueAnswer(answer);
        presenter->queueAnswer(true); // start, only asked once the backup is made
        dialogAnswers = {true};
        const ControlState state = controlState(*window);
        QTest::mouseClick(window->BtnStart, Qt::LeftButton);

        EXPECT_EQ(asked, c.folders.size());
        std::vector<std::string> questions = {BackupQuestionOf(PriceMode::KeepNet),
                                              RunTexts::BackupOfferQuestion};
        questions.insert(questions.end(), c.sameDiskAnswers.size(), sameDisk);
        if (c.made)
            questions.push_back(RunTexts::StartQuestion);
        EXPECT_EQ(presenter->texts(Kind::Question), questions);
        const auto errors = presenter->texts(Kind::Error);
        if (!c.made) {
            EXPECT_EQ(infosButTheWorkstationWarning(), c.infos);
            EXPECT_TRUE(dialogMandanten.empty());
            EXPECT_EQ(controlState(*window), state);
            EXPECT_EQ(readBytes(article), beforeRun);
            EXPECT_EQ(errors.size(), c.infos.empty() ? 1u : 0u);
            for (const std::string& error : errors)
                EXPECT_NE(error.find(RunTexts::BackupFailed), std::string::npos) << error;
            presenter->clear();
            continue;
        }
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(dialogMandanten, std::vector{mandantOfRow(1)});
        EXPECT_NE(readBytes(article), beforeRun);
        const fs::directory_iterator made(backups);
        ASSERT_NE(made, fs::directory_iterator());
        EXPECT_TRUE(fs::exists(made->path() / "MwSt-Sicherung.txt"));
        EXPECT_EQ(readBytes(made->path() / "Installation" / mandantDirName(mandantOfRow(1)) / "ARTIKEL.DB"),
                  beforeRun);
    }
}

// The real picker: in German, starting outside the installation, and again
// in the folder picked last.
TEST_F(MainWindowRunTest, backupFolderPickerSpeaksGermanAndStartsOutsideTheInstallation) {
    startWindow(workstationDir());
    tick(1);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString firstFolder = QFileInfo(documents).isDir() ? documents : QDir::homePath();
    const fs::path backups = root.path() / "Sicherungen";
    fs::create_directories(backups);
    struct Seen {
        QString directory;
        QStringList texts; // of its labels and buttons
    };
    std::vector<Seen> seen;
    std::deque<QString> picks; // one for each time the picker opens; empty: cancel
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || picks.empty())
            return;
        Seen s{dialog->directory().absolutePath(), {}};
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            s.texts << label->text();
        for (const QAbstractButton* button : dialog->findChildren<QPushButton*>())
            s.texts << button->text();
        seen.push_back(s);
        const QString pick = picks.front();
        picks.pop_front();
        if (pick.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(pick);
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog::accept, which checks the folder
        }
    });
    answer.start();
    presenter->queueAnswer(false); // no backup yet
    presenter->queueAnswer(true);  // make one now
    picks = {QString()};
    QTest::mouseClick(window->BtnStart, Qt::LeftButton);
    EXPECT_EQ(infosButTheWorkstationWarning(),
              std::vector<std::string>{"Die Umstellung wurde nicht gestartet."});

    // A folder picked once is where the picker starts next time.
    presenter->clear();
    presenter->queueAnswer(false);
    presenter->queueAnswer(true);
    presenter->queueAnswer(false); // not on the installation's disk
    picks = {QString::fromStdString(backups.string()), QString()};
    QTest::mouseClick(window->BtnStart, Qt::LeftButton);

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].directory, firstFolder);
    EXPECT_FALSE(seen[0].directory.startsWith(QString::fromStdString(installation().string())));
    EXPECT_EQ(seen[2].directory, QString::fromStdString(backups.string()));
    for (const char* english : {"Look in:", "Directory:", "Choose", "Cancel", "&Choose", "&Cancel"})
        EXPECT_FALSE(seen[0].texts.contains(QString::fromLatin1(english))) << english;
    EXPECT_TRUE(seen[0].texts.contains(QStringLiteral("Abbrechen")))
        << seen[0].texts.join(", ").toStdString();
    EXPECT_TRUE(dialogMandanten.empty());
}

// The check before the run reads every table and says so in its own words;
// nothing of it is left in the progress line when the key dialogs come.
TEST_F(MainWindowRunTest, theCheckShowsItsOwnProgressAndClearsItBeforeTheKeyDialogs) {
    DemoOptions large;
    large.articles = 1000; // the check reports every 1,000 records
    large.datanormArticles = 60;
    useInstallation(large);
    startWindow(workstationDir());
    tick(1);
    std::vector<std::string> checkTexts; // the progress line at each table start before the first dialog
    auto tableStart = window->MwSt()->OnTableStart;
    window->MwSt()->OnTableStart = [&, tableStart] {
        if (statesAtDialogs.empty() && !window->LabelInfo->text().isEmpty())
            checkTexts.push_back(window->LabelInfo->text().toStdString());
        tableStart();
    };
    presenter->queueAnswer(true);
    presenter->queueAnswer(true);
    dialogAnswers = {false};
    QTest::mouseClick(window->BtnStart, Qt::LeftButton);

    const std::string articles = "Mandant " + std::to_string(mandantOfRow(1)) + ": Prüfe Stamm-Artikel";
    EXPECT_NE(std::find(checkTexts.begin(), checkTexts.end(), articles), checkTexts.end())
        << checkTexts.size() << " texts";
    for (const std::string& text : checkTexts)
        EXPECT_EQ(text.rfind("Mandant ", 0), 0u) << text;
    for (const std::string& text : checkTexts)
        EXPECT_EQ(text.find("umgestellt"), std::string::npos) << text;
    ASSERT_EQ(statesAtDialogs.size(), 1u);
    EXPECT_EQ(statesAtDialogs[0].infoText, "");
}

TEST_F(MainWindowRunTest, hintAppearsOnlyWhenATickedTenantHasNoPasswordQuery) {
    startWindow(workstationDir());
    const int withQuery = rowWithPasswordQuery(true);
    const int withoutQuery = rowWithPasswordQuery(false);
    ASSERT_GT(withQuery, 0);
    ASSERT_GT(withoutQuery, 0);
    struct Case {
        std::vector<int> rows;
        bool hint;
    };
    const Case cases[] = {{{withQuery}, false}, {{withoutQuery}, true}, {{withQuery, withoutQuery}, true}};
    for (const Case& c : cases) {
        for (int row = 1; row < window->DBGrid2->RowCount(); ++row) {
            const bool wanted = std::find(c.rows.begin(), c.rows.end(), row) != c.rows.end();
            if ((window->DBGrid2->CellText(row, 0) == "Y") != wanted)
                tick(row);
        }
        presenter->clear();
        presenter->queueAnswer(true);
        presenter->queueAnswer(true);
        dialogAnswers = {false};
        QTest::mouseClick(window->BtnStart, Qt::LeftButton);

        std::vector expected = {info(RunTexts::WorkstationWarning),
                                question(BackupQuestionOf(PriceMode::KeepNet)),
                                question(RunTexts::StartQuestion)};
        if (c.hint)
            expected.push_back(info(RunTexts::PasswordQueryHint));
        expected.push_back(info(RunTexts::RunCancelled));
        // The cancel notice goes on with the keys the dialog created.
        auto shown = messages();
        ASSERT_FALSE(shown.empty());
        shown.back().text = shown.back().text.substr(0, shown.back().text.find('\n'));
        EXPECT_EQ(shown, expected) << c.rows.size() << " rows, hint " << c.hint;
    }
}

TEST_F(MainWindowRunTest, ticksOnRowsThreeAndOneRunTheirTenantsTopDownAndCancelConvertsNothing) {
    startWindow(workstationDir());
    tick(3);
    tick(1);
    const std::int32_t first = mandantOfRow(1);
    const std::int32_t third = mandantOfRow(3);
    const auto before1 = articles(mandantDir(first));
    const auto before3 = articles(mandantDir(third));
    presenter->queueAnswer(true);
    presenter->queueAnswer(true);
    dialogAnswers = {true, false};
    TTable& tenants = DMMain().TableStMand;
    tenants.First();
    tenants.Next();
    const std::int32_t shownTenant = tenants.FieldByName("Mandant-Nr").AsInteger();

    QTest::mouseClick(window->BtnStart, Qt::LeftButton);

    EXPECT_EQ(dialogMandanten, (std::vector{first, third}));
    // The run bound other tenants; the tenant table is back where it stood.
    EXPECT_EQ(tenants.FieldByName("Mandant-Nr").AsInteger(), shownTenant);
    EXPECT_FALSE(tenants.ControlsDisabled());
    ASSERT_FALSE(messages().empty());
    // Both dialogs created the tenants' missing keys before the cancel.
    EXPECT_EQ(messages().back().kind, Kind::Info);
    const std::string notice = messages().back().text;
    expectChangesNamed(notice, RunTexts::RunCancelled, {first, third});
    EXPECT_NE(notice.find("\n\nVor dem Abbruch wurde bereits geändert:\nMandant "), std::string::npos)
        << notice;
    EXPECT_NE(notice.find(" Steuerschlüssel angelegt"), std::string::npos) << notice;
    EXPECT_EQ(controlState(*window), stateAfterSwitchOverRun());
    // While the dialogs were open the run held every control.
    ASSERT_EQ(statesAtDialogs.size(), 2u);
    EXPECT_EQ(statesAtDialogs[0], stateSwitchOverRunning());
    const auto after1 = articles(mandantDir(first));
    const auto after3 = articles(mandantDir(third));
    for (const auto& [id, a] : before1)
        EXPECT_EQ(after1.at(id).key, a.key);
    for (const auto& [id, a] : before3)
        EXPECT_EQ(after3.at(id).key, a.key);
}

TEST_F(MainWindowRunTest, switchOverThenSwitchBackConvertTheDemoDataAndEndWithTheirMessages) {
    startAndWatchProgress(workstationDir());
    const std::vector<int> rows = {1, 2, 3};
    bool anyWithoutQuery = false;
    std::map<std::int32_t, std::map<std::int32_t, Article>> original;
    for (int row : rows) {
        tick(row);
        const std::int32_t mandant = mandantOfRow(row);
        anyWithoutQuery = anyWithoutQuery || !passwordQueryOn(installation(), mandant);
        original[mandant] = articles(mandantDir(mandant));
    }
    const auto expectedMessages = [&](const std::string& closing) {
        std::vector expected = {info(RunTexts::WorkstationWarning),
                                question(BackupQuestionOf(PriceMode::KeepNet)),
                                question(RunTexts::StartQuestion)};
        if (anyWithoutQuery)
            expected.push_back(info(RunTexts::PasswordQueryHint));
        expected.push_back(info(closing));
        expected.push_back(info(RunTexts::FinalWarning));
        return expected;
    };

    // Switch-over, 19 -> 16 and 7 -> 5.
    std::map<std::int32_t, std::int32_t> key19, key7;
    for (const auto& [mandant, list] : original) {
        key19[mandant] = lowestKey(mandantDir(mandant), 19);
        key7[mandant] = lowestKey(mandantDir(mandant), 7);
    }
    presenter->queueAnswer(true);
    presenter->queueAnswer(true);
    dialogAnswers = {true, true, true};
    QTest::mouseClick(window->BtnStart, Qt::LeftButton);

    // The completion notice says what the run did per tenant and where its journal lies.
    auto shownAfterSwitchOver = messages();
    ASSERT_GE(shownAfterSwitchOver.size(), 2u);
    std::string& notice = shownAfterSwitchOver[shownAfterSwitchOver.size() - 2].text;
    std::vector<std::int32_t> mandanten;
    for (const auto& entry : original)
        mandanten.push_back(entry.first);
    expectChangesNamed(notice, SwitchOverFinishedText, mandanten);
    notice = SwitchOverFinishedText;
    EXPECT_EQ(shownAfterSwitchOver, expectedMessages(SwitchOverFinishedText));
    EXPECT_EQ(controlState(*window), stateAfterSwitchOverRun());
    ASSERT_FALSE(progressPoints.empty());
    ControlState running = stateSwitchOverRunning();
    running.progressValue = progressPoints[0].state.progressValue;
    running.infoText = progressPoints[0].text;
    EXPECT_EQ(progressPoints[0].state, running);
    const std::string firstArticles = "Mandant " + std::to_string(mandantOfRow(1)) +
                                      ": Stamm-Artikel mit 19% Mehrwertsteuer werden auf 16% umgestellt";
    EXPECT_TRUE(std::any_of(progressPoints.begin(), progressPoints.end(), [&](const ProgressPoint& p) {
        return p.text.toStdString() == firstArticles && p.state.progressValue > 0;
    }));

    std::map<std::int32_t, std::map<std::int32_t, Article>> switched;
    int converted = 0;
    for (const auto& [mandant, before] : original) {
        const fs::path dir = mandantDir(mandant);
        const std::int32_t key16 = lowestKey(dir, 16);
        const std::int32_t key5 = lowestKey(dir, 5);
        ASSERT_NE(key16, -1) << mandant;
        switched[mandant] = articles(dir);
        const std::string where = "tenant " + std::to_string(mandant);
        converted += expectConverted(before, switched[mandant], key19[mandant], key16, 16, where);
        if (key7[mandant] != -1)
            converted += expectConverted(before, switched[mandant], key7[mandant], key5, 5, where);
    }
    EXPECT_GT(converted, 0);

    // Switch-back, 16 -> 19 and 5 -> 7, with the settings button still held.
    presenter->clear();
    progressPoints.clear();
    selectMode(1);
    presenter->queueAnswer(true);
    presenter->queueAnswer(true);
    dialogAnswers = {true, true, true};
    QTest::mouseClick(window->BtnStart, Qt::LeftButton);

    // The switch-back's notice, too, says what it changed and names its journal.
    auto shownAfterSwitchBack = messages();
    ASSERT_GE(shownAfterSwitchBack.size(), 2u);
    std::string& backNotice = shownAfterSwitchBack[shownAfterSwitchBack.size() - 2].text;
    expectChangesNamed(backNotice, SwitchBackFinishedText, mandanten);
    backNotice = SwitchBackFinishedText;
    EXPECT_EQ(shownAfterSwitchBack, expectedMessages(SwitchBackFinishedText));
    EXPECT_EQ(controlState(*window), stateAfterSwitchOverRun());
    for (const auto& [mandant, before] : switched) {
        const fs::path dir = mandantDir(mandant);
        const std::string where = "back, tenant " + std::to_string(mandant);
        const auto after = articles(dir);
        expectConverted(before, after, lowestKey(dir, 16), lowestKey(dir, 19), 19, where);
        const std::int32_t key5 = lowestKey(dir, 5);
        if (key5 != -1)
            expectConverted(before, after, key5, lowestKey(dir, 7), 7, where);
    }
}

TEST_F(MainWindowRunTest, theGrossPriceCheckBoxKeepsTheGrossPricesAndTheQuestionAndTheNoticeNameIt) {
    startWindow(workstationDir());
    EXPECT_FALSE(window->CheckBoxBruttopreise->isChecked()) << "off by default";
    EXPECT_EQ(window->CheckBoxBruttopreise->text(),
              QStringLiteral("Bruttopreise beibehalten (Nettopreise werden neu berechnet)"));
    tick(1);
    const std::int32_t mandant = mandantOfRow(1);
    const fs::path dir = mandantDir(mandant);
    const auto before = articles(dir);
    const std::int32_t key19 = lowestKey(dir, 19);
    // On its box, as the user ticks it.
    QTest::mouseClick(window->CheckBoxBruttopreise, Qt::LeftButton, {},
                      QPoint(8, window->CheckBoxBruttopreise->height() / 2));
    ASSERT_TRUE(window->CheckBoxBruttopreise->isChecked());
    presenter->queueAnswer(true);
    presenter->queueAnswer(true);
    dialogAnswers = {true};
    QTest::mouseClick(window->BtnStart, Qt::LeftButton);

    const std::vector<std::string> questions = presenter->texts(Kind::Question);
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.front(), BackupQuestionOf(PriceMode::KeepGross));
    const std::string finished = RunTexts::SwitchOverFinished + std::string("16% bzw. 5%.") +
                                 PriceModeLine(PriceMode::KeepGross) + "\n\n";
    const std::vector<std::string> infos = presenter->texts(Kind::Info);
    EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [&](const std::string& text) {
        return text.rfind(finished, 0) == 0;
    })) << "the notice names the mode";
    EXPECT_EQ(ReadChangeJournal(window->MwSt()->JournalFile()).header.prices, "brutto");
    int converted = 0;
    const auto after = articles(dir);
    for (const auto& [id, old] : before) {
        const Article& now = after.at(id);
        EXPECT_EQ(now.gross, old.gross) << "article " << id;
        if (old.key != key19)
            continue;
        ++converted;
        EXPECT_EQ(std::llround(now.net * 100), netCents(old.gross, 16)) << "article " << id;
    }
    EXPECT_GT(converted, 0);
    EXPECT_TRUE(window->CheckBoxBruttopreise->isEnabled()) << "free again after the run";
}

TEST_F(MainWindowRunTest, settingsRunKeepsTheListUsableAndLeavesTheMasterDataAlone) {
    startAndWatchProgress(workstationDir());
    tick(2);
    const std::int32_t mandant = mandantOfRow(2);
    const auto before = articles(mandantDir(mandant));
    presenter->queueAnswer(true);
    dialogAnswers = {true};

    QTest::mouseClick(window->BtnEinstellungen, Qt::LeftButton);

    auto shown = messages();
    ASSERT_EQ(shown.size(), 3u);
    expectChangesNamed(shown[1].text, RunTexts::RunFinished, {mandant});
    shown[1].text = RunTexts::RunFinished;
    EXPECT_EQ(shown, (std::vector{question(RunTexts::SettingsQuestion), info(RunTexts::RunFinished),
                                  info(RunTexts::FinalWarning)}));
    EXPECT_EQ(normalisedColours(controlState(*window)), stateAfterCreation());
    ASSERT_EQ(statesAtDialogs.size(), 1u);
    EXPECT_EQ(normalisedColours(statesAtDialogs[0]), stateSettingsRunning());
    EXPECT_TRUE(progressPoints.empty());
    const auto after = articles(mandantDir(mandant));
    for (const auto& [id, a] : before) {
        EXPECT_EQ(after.at(id).key, a.key);
        EXPECT_EQ(after.at(id).gross, a.gross);
    }
}

// An error escaping the run is shown after the controls are restored; a table
// the check before the run finds missing refuses the run, which then ends as
// a cancelled one.
TEST_F(MainWindowRunTest, errorEscapingOrRefusingTheRunIsShownAfterTheButtonsAreRestored) {
    struct Case {
        const char* name;
        const char* button;
        std::function<void()> breakIt;
        const char* errorPart;
        ControlState after;
        bool refusedBeforeTheRun;
    };
    const auto removeTaxKeys = [this] {
        for (const auto& entry : fs::directory_iterator(mandantDir(mandantOfRow(1)))) {
            std::string stem = entry.path().stem().string();
            std::transform(stem.begin(), stem.end(), stem.begin(), ::toupper);
            if (stem == "STSTEUER")
                fs::remove(entry.path());
        }
    };
    // The start button comes back; the list, the mode and the settings button stay held.
    ControlState afterSwitchOverError = stateAfterSwitchOverRun();
    afterSwitchOverError.gridEnabled = afterSwitchOverError.radioEnabled = false;
    const std::vector<Case> cases = {
        {"tax key table missing", "BtnStart", removeTaxKeys, "STSTEUER.DB: Tabelle nicht gefunden",
         stateAfterSwitchOverRun(), true},
        {"tenant number not a number", "BtnStart", [this] { window->DBGrid2->Model().SetCell(1, 1, "x"); },
         "'x' ist kein gültiger Integerwert", afterSwitchOverError, false},
        {"settings run, tax key table missing", "BtnEinstellungen", removeTaxKeys,
         "STSTEUER.DB: Tabelle nicht gefunden", stateAfterCreation(), true},
    };
    for (const Case& c : cases) {
        startWindow(workstationDir());
        presenter->clear();
        tick(1);
        c.breakIt();
        for (int i = 0; i < 3; ++i)
            presenter->queueAnswer(true);

        QTest::mouseClick(window->findChild<QPushButton*>(c.button), Qt::LeftButton);

        auto shown = messages();
        if (c.refusedBeforeTheRun) {
            ASSERT_FALSE(shown.empty()) << c.name;
            EXPECT_EQ(shown.back(), info(RunTexts::RunCancelled)) << c.name;
            shown.pop_back();
        }
        ASSERT_FALSE(shown.empty()) << c.name;
        EXPECT_EQ(shown.back().kind, Kind::Error) << c.name;
        EXPECT_NE(shown.back().text.find(c.errorPart), std::string::npos)
            << c.name << ": " << shown.back().text;
        for (const std::string& closing :
             {SwitchOverFinishedText, SwitchBackFinishedText, std::string(RunTexts::RunFinished),
              std::string(RunTexts::FinalWarning), std::string(RunTexts::RunCancelled)})
            EXPECT_EQ(std::count(shown.begin(), shown.end(), info(closing)), 0) << c.name;
        EXPECT_EQ(normalisedColours(controlState(*window)), c.after) << c.name;
        EXPECT_TRUE(dialogMandanten.empty()) << c.name;
        EXPECT_FALSE(DMMain().TableStMand.ControlsDisabled()) << c.name;
        window.reset();
        ResetDataModules();
    }
}

} // namespace
