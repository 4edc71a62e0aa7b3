#include "gui_fixture.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QTableView>
#include <QTest>

#include "app/event_model.h"
#include "i18n/dictionary.h"

void GuiTest::SetUp() {
  zev::ResetDictionary();
  SetLanguage("pl_PL.UTF-8");
}

void GuiTest::TearDown() {
  windows.reset();
  zev::ResetDictionary();
}

void GuiTest::SetLanguage(const char* lang) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC"}) qunsetenv(name);
  qputenv("LANG", lang);
}

TForm1& GuiTest::Start() {
  windows = std::make_unique<ApplicationWindows>(seam);
  form().show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&form()));
  return form();
}

void GuiTest::Show(const zev::LogImage& image) {
  form().Image() = image;
  form().FillEventTable(1);
}

QString GuiTest::Cell(int column, int row) const {
  const QAbstractItemModel* model = windows->form1->StringGrid1->model();
  return model->data(model->index(row, column)).toString();
}

int GuiTest::Rows() const { return windows->form1->StringGrid1->model()->rowCount(); }

QStringList GuiTest::Column(int column, int rows) const {
  QStringList texts;
  for (int row = 1; row <= rows; ++row) texts << Cell(column, row);
  return texts;
}

zev::EventRecord Record(std::uint32_t index, std::uint8_t status) {
  zev::EventRecord r;
  r.marker = zev::kRecordMarker;
  r.recordIndex = index;
  r.status = status;
  r.resistance = static_cast<std::uint8_t>(index * 10 + 3);
  r.second = 42;
  r.minute = 16;
  r.hour = 16;
  r.day = static_cast<std::uint8_t>(index);
  r.month = 12;
  r.year = 16;
  r.usz = static_cast<std::int8_t>(-static_cast<int>(index));
  r.alarm = 7;
  r.supply5V = 51;
  r.supply12V = 121;
  r.supplyD12V = 119;
  return r;
}

std::unique_ptr<zev::LogImage> ImageWithKinds(const std::vector<std::uint8_t>& statuses) {
  auto image = std::make_unique<zev::LogImage>();
  image->header.recordCount = static_cast<std::uint32_t>(statuses.size());
  image->header.newestIndex = static_cast<std::uint32_t>(statuses.size());
  image->header.firstPage = 3;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    image->memory[i + 1] = Record(static_cast<std::uint32_t>(i + 1), statuses[i]);
  }
  return image;
}

std::string ReadBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}
