// The progress dialog of the download (unit Progress): a small stay-on-top window
// with a caption naming the phase, a bar and "Anuluj", which sets the cancel flag.
#pragma once

#include <QWidget>

class QPushButton;
class QProgressBar;

class TProgrForm : public QWidget {
  Q_OBJECT

 public:
  explicit TProgrForm(QWidget* parent = nullptr);
  ~TProgrForm() override;

  QPushButton* Button1 = nullptr;        // "Anuluj"
  QProgressBar* ProgressBar1 = nullptr;

  // The cancel flag (the "Tag" of Button1): 0 while an operation may go on, 1 once the
  // user cancelled or the dialog was closed. Readers compare it with 1.
  int CancelFlag() const { return cancelTag_; }
  void SetCancelFlag(int value) { cancelTag_ = value; }

  // The close every path takes, also for a dialog that was never on screen.
  void Close();
  void StepIt();

 public slots:
  void Button1Click();

 protected:
  void showEvent(QShowEvent* event) override;   // FormShow
  void closeEvent(QCloseEvent* event) override; // FormClose

 private:
  int cancelTag_ = 0;
};

// Clears the cancel flag; the bar runs from 0 to `maximum` in steps of 1.
void StartProgress(TProgrForm& form, int maximum);

extern TProgrForm* ProgrForm;
