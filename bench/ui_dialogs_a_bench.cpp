// The RAID window's share of a probe: a probe with the shipped RAID5 candidate lists over four simulated
// members, run through the window's start button. Prints the whole probe's time, the time spent in the
// window's progress reports (result-list rebuilds and event processing), how many rebuilds ran, and what
// one rebuild of the full list costs, so the share a rebuild per report would take can be read off.
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/environment.h"
#include "core/lang.h"
#include "core/logging.h"
#include "storage/diskmanager.h"
#include "storage/raiddisk.h"
#include "storage/raidsim.h"
#include "tests/support/bytesdisk.h"
#include "tests/support/structuredsource.h"
#include "tests/ui/dialogs/raidprobe.h"
#include "ui/dialogs/proberesultmodel.h"
#include "ui/dialogs/raidform.h"

namespace {

using TClock = std::chrono::steady_clock;
double Since(TClock::time_point t) { return std::chrono::duration<double>(TClock::now() - t).count(); }

class TBenchDiskManager : public TDiskManager {
public:
  void scanForDisks() override {}
  void scanForPartitions() override {}
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  SetExePathOverride(std::string(KV_SOURCE_TREE) + "/data/korvesta");  // raidproducts.ini of the source tree
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::NONE);
  Language = new TLanguage();

  TBytesDisk source(StructuredSource(160000, 0x9E3779B97F4A7C15ull, ' '));
  TBenchDiskManager manager;
  TRAIDSimulator sim(&manager, &source,
                     std::make_unique<TRAIDParameters>(TRAIDType::RAID5, 4, 63, 128, TParityRotation::backwarddyn));
  TRAIDDisk raid("raid5");
  raid.setParameters(TRAIDParameters(TRAIDType::RAID5, 4, 0, 128, TParityRotation::backwarddyn));
  TRAIDForm form;
  if (!OpenRaidFormForProbe(form, manager, raid, sim.members)) return 1;

  double inReports = 0;
  int reports = 0;
  raid.OnProbeProgress = [&](bool& cancel, double percent) {
    const auto t = TClock::now();
    form.ProbeProgress(cancel, percent);
    inReports += Since(t);
    ++reports;
  };
  const auto start = TClock::now();
  form.ButtonStartScanClick();
  const double total = Since(start);
  const size_t rows = form.FResults->Rows().size();
  const auto one = TClock::now();
  form.RebuildResultList();
  const double rebuild = Since(one);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("probe: candidates=%zu rows=%zu reports=%d seconds=%.3f\n", raid.combinations.size(), rows, reports, total);
  std::printf("window: in reports=%.3f s (%.2f%% of the probe), rebuilds=%d\n", inReports, 100.0 * inReports / total,
              form.FRebuilds - 1);
  std::printf("one full rebuild=%.3f ms; a rebuild per report would take %.3f s (%.1f%% of the probe)\n",
              rebuild * 1000.0, rebuild * reports, 100.0 * rebuild * reports / total);
  std::printf("best=%s first=%lld stripe=%d rotation=%s peakRSS=%.1f MiB\n",
              rows ? form.FResults->Rows()[0].Order.c_str() : "-",
              rows ? static_cast<long long>(form.FResults->Rows()[0].FirstSector) : -1LL,
              rows ? form.FResults->Rows()[0].StripeSectors : -1,
              rows ? ParityRotationName(form.FResults->Rows()[0].Rotation) : "-", usage.ru_maxrss / 1024.0);
  manager.clearDisks();  // the members go before their simulator
  return 0;
}
