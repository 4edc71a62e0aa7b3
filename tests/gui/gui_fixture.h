// What every window test needs: scripted dialogs and boxes, a clean language
// environment, the four windows created as the program creates them, and small log
// images whose table is known by heart.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui_seam.h"
#include "app/windows.h"
#include "log/log_image.h"

class ScriptedSeam : public UiSeam {
 public:
  struct DialogCall {
    QString title;
    QString proposed;
    QString filter;
  };
  struct Box {
    QString title;
    QString text;
  };

  // Answers the next file dialogs take, in order; none left means "cancelled".
  std::deque<QString> saveAnswers;
  std::deque<QString> openAnswers;

  std::vector<DialogCall> saveCalls;
  std::vector<DialogCall> openCalls;
  std::vector<Box> warnings;
  QStringList messages;
  std::vector<int> exits;
  // Runs inside each warning, as a user would act while the box is up.
  std::function<void()> onWarn;
  // Runs where the process would end.
  std::function<void()> onExit;

  QString SaveFileName(QWidget*, const QString& title, const QString& proposed) override {
    saveCalls.push_back({title, proposed, {}});
    return Next(saveAnswers);
  }
  QString OpenFileName(QWidget*, const QString& title, const QString& proposed,
                       const QString& filter) override {
    openCalls.push_back({title, proposed, filter});
    return Next(openAnswers);
  }
  void Warn(QWidget*, const QString& title, const QString& text) override {
    warnings.push_back({title, text});
    if (onWarn) onWarn();
  }
  void ShowMessage(QWidget*, const QString& text) override { messages << text; }
  void ExitProcess(int status) override {
    exits.push_back(status);
    if (onExit) onExit();
  }

 private:
  static QString Next(std::deque<QString>& answers) {
    if (answers.empty()) return {};
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The user's language as the environment tells it ("pl_PL.UTF-8", "en_US.UTF-8").
  static void SetLanguage(const char* lang);

  // Creates the windows in the program's order and shows the main window.
  TForm1& Start();
  TForm1& form() { return *windows->form1; }
  TProgrForm& progress() { return *windows->progrForm; }
  TFormLog& log() { return *windows->formLog; }
  TFrmFiltr& filter() { return *windows->frmFiltr; }

  // Replaces the log image and renders it, as opening a file does.
  void Show(const zev::LogImage& image);
  // The text of a table cell, as the view gets it.
  QString Cell(int column, int row) const;
  int Rows() const;
  // Column 0 ("Nr") and column 1 ("Status") of rows 1 .. n.
  QStringList Column(int column, int rows) const;

  ScriptedSeam seam;
  std::unique_ptr<ApplicationWindows> windows;
};

// A marked record in slot `index` of kind `status`, with readable fields.
zev::EventRecord Record(std::uint32_t index, std::uint8_t status);

// A ring of records 1 .. statuses.size() (newest = recordCount) of the given kinds.
std::unique_ptr<zev::LogImage> ImageWithKinds(const std::vector<std::uint8_t>& statuses);

// A file's bytes, or an empty text when it can't be read.
std::string ReadBytes(const QString& path);
