// What every window test needs: scripted boxes and file dialogs, the windows and the
// session made as the program makes them, and small log images whose table is known by
// heart. Tests wait for conditions (QTest::qWaitFor), never for a fixed time.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui_seam.h"
#include "app/windows.h"
#include "log/log_image.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QTableView;

class ScriptedSeam : public UiSeam {
 public:
  struct Box {
    QString kind;  // "warn", "inform", "warn+log", "ask", "save?"
    QString title;
    QString text;
    QString logButton;
    QWidget* parent;  // the window the box stands over
  };
  struct DialogCall {
    QString title;
    QString proposed;
    QString filter;
  };

  // Answers in order. File dialogs without an answer left are cancelled; a question
  // without one is a test's mistake.
  std::deque<QString> saveAnswers;
  std::deque<QString> openAnswers;
  std::deque<bool> askAnswers;
  std::deque<zev::SaveChoice> saveChoiceAnswers;
  bool openLogFromWarnings = false;
  // Runs inside each box and question, as a user would act while it is up.
  std::function<void()> onBox;

  std::vector<Box> boxes;
  std::vector<DialogCall> saveCalls;
  std::vector<DialogCall> openCalls;
  std::vector<std::pair<int, bool>> ends;  // EndProgram's status and "now"

  void Warn(QWidget* parent, const QString& title, const QString& text) override;
  void Inform(QWidget* parent, const QString& text) override;
  bool WarnOfferingLog(QWidget* parent, const QString& title, const QString& text, const QString& logButton) override;
  bool Ask(QWidget* parent, const QString& title, const QString& question) override;
  zev::SaveChoice AskSaveBeforeReplacing(QWidget* parent, const QString& title, const QString& question,
                                         const QString& saveText, const QString& discardText,
                                         const QString& cancelText) override;
  QString AskSaveFile(QWidget*, const QString& title, const QString& proposed, const QString& filter) override;
  QString AskOpenFile(QWidget*, const QString& title, const QString& proposed, const QString& filter) override;
  void EndProgram(int status, bool now) override { ends.emplace_back(status, now); }
  std::optional<zev::DeviceAnswer> AskDevice(QWidget* parent, const zev::DeviceQuestion& question) override {
    deviceQuestions.push_back(question);
    deviceQuestionParents.push_back(parent);
    if (onBox) onBox();
    if (deviceAnswers.empty()) return std::nullopt;
    auto answer = deviceAnswers.front();
    deviceAnswers.pop_front();
    return answer;
  }
  // Answers to the device question in order; none left: skipped.
  std::deque<std::optional<zev::DeviceAnswer>> deviceAnswers;
  std::vector<zev::DeviceQuestion> deviceQuestions;
  std::vector<QWidget*> deviceQuestionParents;

  // Answers to the date-time question in order; none left: cancelled.
  std::deque<std::optional<QString>> dateAnswers;
  std::vector<DialogCall> dateCalls;  // title, the text offered, the prompt
  std::optional<QString> AskDateTime(QWidget*, const QString& title, const QString& prompt,
                                     const QString& proposed) override {
    dateCalls.push_back({title, proposed, prompt});
    if (dateAnswers.empty()) return std::nullopt;
    auto answer = dateAnswers.front();
    dateAnswers.pop_front();
    return answer;
  }

  // "title: text" of every box, for messages.
  std::string Shown() const;
};

// Short recovery waits for the handshake's and the pages' long waits.
zev::LinkTimings FastTimings();

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The user's language as the environment tells it ("pl_PL.UTF-8", "en_US.UTF-8").
  static void SetLanguage(const char* lang);

  // Makes the windows and the session as the program does, starts them and waits
  // until the main window is on screen and active.
  ApplicationWindows& Start(zev::SessionSettings settings);
  ApplicationWindows& Start(bool polish = true);

  MainWindow& mainWindow() { return windows->mainWindow(); }
  zev::Session& session() { return windows->session(); }
  ProgressDialog& progress() { return windows->progressDialog(); }
  LogWindow& logWindow() { return windows->logWindow(); }
  FilterDialog& filter() { return windows->filterDialog(); }

  // Controls found by their names, as a newcomer reads them.
  QAbstractButton* Button(const char* name);
  QComboBox* Combo(const char* name);
  QLabel* Label(const char* name);
  QTableView* Table();

  // Opens `image` from a file, as "Otwórz" does.
  void Show(const zev::LogImage& image);
  // The text of a table cell, as the view gets it.
  QString Cell(int column, int row);
  int Rows();
  // Column `column` of rows 1 .. rows.
  QStringList Column(int column, int rows);

  QTemporaryDir dir;
  ScriptedSeam seam;
  std::unique_ptr<ApplicationWindows> windows;

 private:
  int shown_ = 0;
};

// A button's caption without its access key's mark ("&Odbierz" -> "Odbierz").
QString Caption(const QAbstractButton* button);
// The access key letter marked in a caption, upper case; 0 without one.
QChar MarkedKey(const QString& caption);

// Types `keys` into `target` one key at a time, each character by its text (which also
// carries non-ASCII letters that QTest::keyClicks can't); \x1b is Escape.
void Type(QWidget* target, const QString& keys);
// The focused widget; keys go there as they do from a keyboard.
QWidget* Focused();

// A marked record in slot `index` of kind `status`, with readable fields.
zev::EventRecord Record(std::uint32_t index, std::uint8_t status);

// A ring of records 1 .. statuses.size() (newest = recordCount) of the given kinds.
std::unique_ptr<zev::LogImage> ImageWithKinds(const std::vector<std::uint8_t>& statuses);

// A file's bytes, or an empty text when it can't be read.
std::string ReadBytes(const QString& path);
