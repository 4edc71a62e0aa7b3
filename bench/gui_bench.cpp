// What the window adds to the rendering of a full log: opening a 5000-record file
// into a painted table, and applying the filter, each measured against the core's
// rendering into a plain text grid in the same run. Figures are ratios, so they
// compare across machines.
#include <QApplication>
#include <QCheckBox>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ui_seam.h"
#include "app/windows.h"
#include "files/log_file.h"
#include "log/event_table.h"
#include "log/grid.h"
#include "log/sample_log.h"

namespace {

using Clock = std::chrono::steady_clock;

double MedianMs(int runs, const std::function<void()>& work) {
  std::vector<double> ms;
  work();  // warm caches, fonts and the model once
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The scripted answers the bench needs: none.
class NoDialogs : public QtUiSeam {};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;

  QTemporaryDir dir;
  const std::filesystem::path file = dir.filePath("full.zev").toStdString();
  const auto sample = std::make_unique<zev::LogImage>(zev::MakeSampleLog(5000, 2345, 7));
  if (const std::string error = zev::WriteLogFile(file, *sample); !error.empty()) {
    std::fprintf(stderr, "gui_bench: %s\n", error.c_str());
    return 1;
  }

  NoDialogs seam;
  ApplicationWindows windows(seam);
  TForm1& form = *windows.form1;
  form.resize(form.width(), 900);
  form.show();
  QCoreApplication::processEvents();
  QWidget* viewport = form.StringGrid1->viewport();

  zev::TextGrid grid;
  zev::RenderOptions options;
  const zev::StatusSelection all = zev::StatusSelection().set();
  zev::StatusSelection some;
  for (int code : {1, 65, 68, 130}) some.set(static_cast<std::size_t>(code));

  const double coreAll = MedianMs(runs, [&] { zev::FillEventTable(grid, *sample, zev::kFillAll, all, options); });
  const double coreFilter = MedianMs(runs, [&] {
    zev::FillEventTable(grid, *sample, zev::kFillBlank, all, options);
    zev::FillEventTable(grid, *sample, zev::kFillSelected, some, options);
  });

  auto image = std::make_unique<zev::LogImage>();
  const double readOnly = MedianMs(runs, [&] { (void)zev::ReadLogFile(file, *image); });
  const double open = MedianMs(runs, [&] {
    if (!zev::ReadLogFile(file, form.Image()).empty()) std::abort();
    form.FillEventTable(zev::kFillAll);
    viewport->repaint();
  });

  // Each run opens a log the table has not shown before, so no text of it was laid
  // out yet (the same-file figure above profits from texts already laid out).
  std::vector<std::filesystem::path> fresh;
  for (int i = 0; i <= runs; ++i) {
    fresh.push_back(dir.filePath(QStringLiteral("fresh%1.zev").arg(i)).toStdString());
    const auto other = std::make_unique<zev::LogImage>(zev::MakeSampleLog(5000, 100 + 37 * i, 1000 + i));
    if (!zev::WriteLogFile(fresh.back(), *other).empty()) std::abort();
  }
  std::size_t next = 0;
  const double openFresh = MedianMs(runs, [&] {
    if (!zev::ReadLogFile(fresh[next++ % fresh.size()], form.Image()).empty()) std::abort();
    form.FillEventTable(zev::kFillAll);
    viewport->repaint();
  });

  // Where the window's time goes: the fill with its model reset, and the paint.
  const double fillReset = MedianMs(runs, [&] { form.FillEventTable(zev::kFillAll); });
  const double paintOnly = MedianMs(runs, [&] { viewport->repaint(); });

  // The dialog's choice: only four kinds checked.
  TFrmFiltr& filter = *windows.frmFiltr;
  for (int i = 0; i < filter.checkBoxCount; ++i) {
    QCheckBox* box = filter.checkBoxes[static_cast<std::size_t>(i)];
    box->setChecked(some.test(static_cast<std::size_t>(TFrmFiltr::BoxTag(box))));
  }
  const double filterWindow = MedianMs(runs, [&] {
    form.FillEventTable(zev::kFillBlank);
    form.FillEventTable(zev::kFillSelected);
    viewport->repaint();
  });

  std::printf("gui_bench: 5000 records, median of %d runs\n", runs);
  std::printf("  core render, all records (baseline)      %8.3f ms\n", coreAll);
  std::printf("  core render, blank + filtered (baseline) %8.3f ms\n", coreFilter);
  std::printf("  read file alone                           %8.3f ms\n", readOnly);
  std::printf("  window: open file to painted table        %8.3f ms\n", open);
  std::printf("  window: open a log not shown before       %8.3f ms\n", openFresh);
  std::printf("  window: apply filter to painted table     %8.3f ms\n", filterWindow);
  std::printf("  of which fill + model reset               %8.3f ms\n", fillReset);
  std::printf("  of which one repaint of the table         %8.3f ms\n", paintOnly);
  std::printf("ratios against the core rendering of the same run\n");
  std::printf("  open   : total / render = %.2f, window's own share (total - read - render) / render = %.2f\n",
              open / coreAll, (open - readOnly - coreAll) / coreAll);
  std::printf("  open of a log not shown before: total / render = %.2f, window's own share = %.2f\n",
              openFresh / coreAll, (openFresh - readOnly - coreAll) / coreAll);
  std::printf("  filter : total / render = %.2f, window's own share (total - render) / render = %.2f\n",
              filterWindow / coreFilter, (filterWindow - coreFilter) / coreFilter);
  return 0;
}
