// The program's four windows, created once each in their fixed order and destroyed
// in the reverse one.
#pragma once

#include <memory>

#include "app/filtr.h"
#include "app/main_window.h"
#include "app/memo_log.h"
#include "app/progress.h"

class UiSeam;

struct ApplicationWindows {
  explicit ApplicationWindows(UiSeam& seam)
      : form1(std::make_unique<TForm1>(seam)),
        progrForm(std::make_unique<TProgrForm>()),
        formLog(std::make_unique<TFormLog>()),
        frmFiltr(std::make_unique<TFrmFiltr>()) {}

  // Members are destroyed in reverse order: the filter first, the main window last.
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TProgrForm> progrForm;
  std::unique_ptr<TFormLog> formLog;
  std::unique_ptr<TFrmFiltr> frmFiltr;
};
