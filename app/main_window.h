// The main window (unit Main): the port group, "Odbierz", the file group, the filter
// button, "Wyjście" and the event table. The program's state lives here for the run.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "link/download.h"
#include "link/rs232.h"
#include "log/log_image.h"
#include "i18n/interface_texts.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTableView;
class EventTableModel;
class UiSeam;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(UiSeam& seam, QWidget* parent = nullptr);
  ~TForm1() override;

  // Controls, named as designed.
  QGroupBox* GroupBox1 = nullptr;
  QPushButton* Button2 = nullptr;   // "Otwórz" (port)
  QPushButton* Button3 = nullptr;   // "Zamknij"
  QComboBox* ComboBox1 = nullptr;   // port list
  QComboBox* ComboBox2 = nullptr;   // speed list
  QPushButton* Button4 = nullptr;   // "Wyjście"
  QPushButton* Button5 = nullptr;   // ">>>"
  QPushButton* Button6 = nullptr;   // "Log", hidden
  QTableView* StringGrid1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QPushButton* Button1 = nullptr;   // "Odbierz"
  QGroupBox* GroupBox3 = nullptr;
  QPushButton* Button8 = nullptr;   // "Otwórz" (data)
  QPushButton* Button7 = nullptr;   // "Zapisz"
  QPushButton* Button9 = nullptr;   // "Export CSV"
  QLabel* Label1 = nullptr;         // device caption

  EventTableModel* GridModel() const { return model_; }

  // Program-wide state.
  zev::SerialPort SerialPort;
  zev::LogImage& Image() { return *image_; }
  zev::TypedKeys typedKeys;
  // The protocol's time limits; tests shorten the long waits.
  zev::LinkTimings linkTimings;

  // The width the resize rule keeps: table left + table width + 30.
  int RuleOuterWidth() const;

  // Renders the log image into the table in `mode` (1, 2 or 255) and resets the view.
  void FillEventTable(int mode);
  void ApplyInterfaceTexts();
  // One typed character, from the form or from Button2; never swallowed.
  void FormKeyPress(char32_t ch);
  // Selects row `row` of the table when it exists.
  void SetCurrentRow(std::uint32_t row);
  // The name last chosen in the open dialog, proposed by the CSV export.
  QString LastOpenName() const { return lastOpenName_; }

 public slots:
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button7Click();
  void Button8Click();
  void Button9Click();

 protected:
  void resizeEvent(QResizeEvent* event) override;  // FormResize
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;   // FormKeyPress on the form
  bool eventFilter(QObject* watched, QEvent* event) override;  // ... and on Button2
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void BuildControls();
  void SizeColumn(int column, const QString& sample);
  void FeedKeyEvent(const QKeyEvent& event);
  void WarnFile(const std::string& message);
  void UpdatePortControls(bool open);
  void ApplyWidthRule();

  UiSeam& seam_;
  std::unique_ptr<zev::LogImage> image_;
  EventTableModel* model_ = nullptr;
  int tableWidth_ = 0;
  QString lastOpenName_;
  bool closePortAfterDownload_ = false;
};

extern TForm1* Form1;
