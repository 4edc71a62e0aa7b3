// The progress dialog and the filter dialog with the main window's ">>>".
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "gui_fixture.h"
#include "i18n/dictionary.h"

namespace {

using ProgressDialog = GuiTest;

TEST_F(ProgressDialog, CaptionsAreTranslatedAtEveryShowAndReplaceEarlierOnes) {
  Start();
  TProgrForm& p = progress();
  EXPECT_EQ(p.pos(), QPoint(0, 200));
  EXPECT_TRUE(p.windowFlags() & Qt::WindowStaysOnTopHint);

  p.setWindowTitle("set while hidden");
  p.show();
  EXPECT_EQ(p.windowTitle(), "Postęp");
  EXPECT_EQ(p.Button1->text(), "Anuluj");
  p.setWindowTitle("set while shown");
  EXPECT_EQ(p.windowTitle(), "set while shown");
  p.Close();

  zev::LoadDictionary("INTERNAL");
  p.show();
  EXPECT_EQ(p.windowTitle(), "Progress");
  EXPECT_EQ(p.Button1->text(), "Cancel");
}

TEST_F(ProgressDialog, StartProgressEmptiesTheBarAndStepsFillIt) {
  Start();
  TProgrForm& p = progress();
  p.SetCancelFlag(1);
  StartProgress(p, 5);
  EXPECT_EQ(p.CancelFlag(), 0);
  EXPECT_EQ(p.ProgressBar1->minimum(), 0);
  EXPECT_EQ(p.ProgressBar1->maximum(), 5);
  EXPECT_EQ(p.ProgressBar1->value(), 0);
  for (int i = 1; i <= 5; ++i) {
    p.StepIt();
    EXPECT_EQ(p.ProgressBar1->value(), i);
  }
  // A maximum of 0 is an empty bar, not a busy one.
  StartProgress(p, 0);
  EXPECT_EQ(p.ProgressBar1->value(), 0);
  EXPECT_GT(p.ProgressBar1->maximum(), p.ProgressBar1->minimum());
}

TEST_F(ProgressDialog, CancelAndEveryCloseSetTheFlagAndOnlyHide) {
  Start();
  TProgrForm& p = progress();
  struct Way { const char* name; std::function<void()> act; };
  const Way ways[] = {
      {"Anuluj", [&] { p.Button1->click(); }},
      {"close box", [&] { p.close(); }},
      {"download's close", [&] { p.Close(); }},
  };
  for (const Way& way : ways) {
    p.SetCancelFlag(0);
    p.show();
    way.act();
    EXPECT_EQ(p.CancelFlag(), 1) << way.name;
    EXPECT_FALSE(p.isVisible()) << way.name;
  }
  // A download's close of a dialog never shown still leaves the flag at 1.
  p.SetCancelFlag(0);
  p.Close();
  EXPECT_EQ(p.CancelFlag(), 1);
}

// Kinds along the newest-first order 6, 5, 4, 3, 2, 1 of the fixture ring:
// START ZEV, 200 (no name), DANE, PUSTY, AWARIA, DANE.
const std::vector<std::uint8_t> kKinds = {1, 68, 255, 1, 200, 65};

class FilterDialog : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    Start();
    Show(*ImageWithKinds(kKinds));
  }
  QCheckBox* Box(const char* caption) {
    for (int i = 0; i < filter().checkBoxCount; ++i) {
      if (filter().checkBoxes[static_cast<std::size_t>(i)]->text() == QString::fromUtf8(caption)) {
        return filter().checkBoxes[static_cast<std::size_t>(i)];
      }
    }
    ADD_FAILURE() << "no box " << caption;
    return nullptr;
  }
  // Presses ">>>" and, once the dialog waits, lets `user` act in it.
  void RunFilter(const std::function<void()>& user) {
    bool acted = false;
    QTimer::singleShot(0, &form(), [&] {
      EXPECT_TRUE(filter().isVisible());
      acted = true;
      user();
    });
    form().Button5->click();
    EXPECT_TRUE(acted);
    EXPECT_FALSE(filter().isVisible());
  }
  void SetAll(bool checked) {
    for (int i = 0; i < filter().checkBoxCount; ++i) filter().checkBoxes[static_cast<std::size_t>(i)]->setChecked(checked);
  }
};

TEST_F(FilterDialog, OffersTwelveCheckedUntranslatedKindsWithTheirCodes) {
  zev::LoadDictionary("INTERNAL");
  const std::pair<const char*, int> expected[] = {
      {"DANE", 1}, {"Obwód rozwarty", 3}, {"Wyłaczenie nadprądowe", 4}, {"Przekroczenie Usz", 9},
      {"START ZEV", 65}, {"Ładowanie przerwane", 66}, {"Blokada pomiaru", 67}, {"AWARIA", 68},
      {"Skasowanie blokady", 129}, {"Połączenie z PC", 130}, {"Zmiana nastaw", 131}, {"Zmiana czasu", 132}};
  ASSERT_EQ(filter().checkBoxCount, 12);
  for (int i = 0; i < 12; ++i) {
    const QCheckBox* box = filter().checkBoxes[static_cast<std::size_t>(i)];
    EXPECT_EQ(box->text(), QString::fromUtf8(expected[i].first));
    EXPECT_EQ(TFrmFiltr::BoxTag(box), expected[i].second);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(box->pos(), QPoint(20, 10 + 20 * i));
    EXPECT_EQ(box->width(), 180);
  }
  EXPECT_EQ(filter().windowTitle(), "Filtr");
  EXPECT_EQ(filter().Button1->text(), "Zastosuj");
  EXPECT_EQ(filter().Button2->text(), "Anuluj");
  for (int code : {0, 2, 200, 255}) EXPECT_FALSE(IsStatusSelected(filter(), static_cast<std::uint8_t>(code))) << code;
}

struct FilterCase {
  const char* name;
  std::vector<const char*> unchecked;  // empty and allOff false: everything checked
  bool allOff;
  QStringList nr;      // column 0 of rows 1..6
  QStringList status;  // column 1 of rows 1..6
};

const FilterCase kFilterCases[] = {
    {"all kinds", {}, false, {"0", "2", "4", "5", "", ""}, {"START ZEV", "DANE", "AWARIA", "DANE", "", ""}},
    {"no kind", {}, true, {"", "", "", "", "", ""}, {"", "", "", "", "", ""}},
    {"DANE unchecked", {"DANE"}, false, {"0", "4", "", "", "", ""}, {"START ZEV", "AWARIA", "", "", "", ""}},
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterApply : public FilterDialog, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterApply, ApplyingRedrawsTheTableWithTheCheckedKindsOnly) {
  const FilterCase& c = GetParam();
  // Before: every record newest first.
  EXPECT_EQ(Column(0, 6), (QStringList{"0", "1", "2", "3", "4", "5"}));
  RunFilter([&] {
    if (c.allOff) SetAll(false);
    for (const char* caption : c.unchecked) Box(caption)->setChecked(false);
    filter().Button1->click();
  });
  EXPECT_EQ(Rows(), 7);
  EXPECT_EQ(Column(0, 6), c.nr) << c.name;
  EXPECT_EQ(Column(1, 6), c.status) << c.name;
  for (int column = 2; column < 10; ++column) {
    for (int row = 1; row <= 6; ++row) {
      EXPECT_EQ(Cell(column, row).isEmpty(), c.nr[row - 1].isEmpty()) << c.name << " " << column << "," << row;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, FilterApply, ::testing::ValuesIn(kFilterCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) if (ch == ' ') ch = '_';
                           return n;
                         });

TEST_F(FilterDialog, CancelAndCloseLeaveTheTableButKeepTheBoxes) {
  const QStringList before = Column(1, 6);
  const std::function<void()> endings[] = {[&] { filter().Button2->click(); }, [&] { filter().close(); }};
  for (const auto& end : endings) {
    RunFilter([&] {
      Box("DANE")->setChecked(false);
      end();
    });
    EXPECT_EQ(Column(1, 6), before);
    EXPECT_EQ(filter().Button2Tag(), 1);
    EXPECT_EQ(filter().Button1Tag(), 0);
  }
  // Reopened, the dialog shows the changed box; applying now uses it.
  RunFilter([&] {
    EXPECT_FALSE(Box("DANE")->isChecked());
    EXPECT_TRUE(Box("AWARIA")->isChecked());
    filter().Button1->click();
  });
  EXPECT_EQ(Column(1, 6), (QStringList{"START ZEV", "AWARIA", "", "", "", ""}));
}

TEST_F(FilterDialog, AFileOpenOrDownloadRenderShowsAllRecordsAgainWithTheBoxesKept) {
  RunFilter([&] {
    SetAll(false);
    filter().Button1->click();
  });
  EXPECT_EQ(Cell(0, 1), "");
  form().FillEventTable(1);
  EXPECT_EQ(Column(0, 6), (QStringList{"0", "1", "2", "3", "4", "5"}));
  EXPECT_FALSE(IsStatusSelected(filter(), 1));
}

TEST_F(FilterDialog, TheWaitKeepsTheMainWindowWorking) {
  // While the dialog waits, another handler of the main window runs to its end.
  bool logShown = false;
  RunFilter([&] {
    form().Button6->click();
    logShown = log().isVisible();
    filter().Button2->click();
  });
  EXPECT_TRUE(logShown);
}

}  // namespace
