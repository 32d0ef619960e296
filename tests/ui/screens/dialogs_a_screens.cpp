// Screenshots of set dialogs-a: every visible page of the options dialog, and the RAID window narrow and
// wide with probe results, a refused disk order and a member list with the disks other members took greyed.
#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "carving/mimetypes.h"
#include "carving/streamanalyser.h"
#include "engine/recovery.h"
#include "storage/diskmanager.h"
#include "storage/raiddisk.h"
#include "tests/ui/screens/screens.h"
#include "ui/dialogs/optionsform.h"
#include "ui/dialogs/proberesultmodel.h"
#include "ui/dialogs/raidform.h"

namespace dialogs_a_screens {

namespace {

// A disk of a given size that reads zeros.
class TShotDisk : public TDisk {
public:
  TShotDisk(const std::string& name, int64_t blocks, int32_t mediaType) : TDisk("TShotDisk") {
    SetBlockSize(512);
    FBlockCount = blocks;
    SetName(name);
    SetMediaType(mediaType);
  }
  ~TShotDisk() override { releaseDevice(); }
  bool openImpl(bool) override { return true; }
  void closeImpl() override {}
  bool readBlocksImpl(int64_t, uint32_t count, void* buffer) override {
    std::memset(buffer, 0, static_cast<size_t>(count) * 512);
    return true;
  }
  bool writeBlocksImpl(int64_t, uint32_t, const void*) override { return false; }
};

class TShotDiskManager : public TDiskManager {
public:
  void scanForDisks() override {}
  void scanForPartitions() override {}
};

// A carver that lists its types but has no signature for them: they show greyed, with the reason.
class TListedOnlyAnalyser : public TStreamAnalyser {
public:
  TListedOnlyAnalyser() : TStreamAnalyser("TListedOnlyAnalyser") {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
  bool CanFind(const std::string&) const override { return false; }
};

// One engine with a selected 500 GB disk, some bad blocks and a registry of file types, for all shots.
struct TOptionsWorld {
  TRecovery Engine;
  TListedOnlyAnalyser ListedOnly;
  TShotDisk Disk{"Disk 2: WDC WD5000AAKX", 976773168, 3};
  TMimeTypes Types;
  TOptionsWorld() {
    Engine.setDisk(&Disk);
    Engine.scanParams->FScanRangeStart = 0;
    Engine.scanParams->FScanRangeEnd = Disk.GetSize() / 4 * 3;
    for (auto [from, to] : {std::pair<int64_t, int64_t>{10240, 10303}, {884736, 884739}, {123456789, 123456800}})
      Disk.badBlockTable.AddRange(from, to);
    const std::pair<const char*, const char*> types[] = {
        {"image/jpeg", "jpg"},        {"image/png", "png"},          {"image/gif", "gif"},
        {"image/tiff", "tif"},        {"image/bmp", "bmp"},          {"video/mp4", "mp4"},
        {"video/x-msvideo", "avi"},   {"audio/mpeg", "mp3"},         {"audio/x-wav", "wav"},
        {"application/zip", "zip"},   {"application/pdf", "pdf"},    {"application/msword", "doc"},
        {"application/msexcel", "xls"}, {"text/plain", "txt"},       {"text/html", "html"}};
    for (auto [mime, ext] : types) Types.Add(mime, ext, "", nullptr);
    Types.Add("application/x-dbase", "dbf", "", &ListedOnly);
  }
};

TOptionsWorld& World() {
  static TOptionsWorld* world = new TOptionsWorld();  // lives until the program ends, like the windows' engine
  return *world;
}

std::unique_ptr<QWidget> OptionsPage(QWidget* TOptionsForm::*page) {
  auto form = std::make_unique<TOptionsForm>();
  form->SetRecoveryEngine(&World().Engine);
  form->SetMimeTypes(&World().Types);
  form->StartPage = (*form).*page;
  return form;
}

}  // namespace

KV_SCREENSHOT("dialogs-a", "options_filetypes") { return OptionsPage(&TOptionsForm::TabSheetFileTypes); }
KV_SCREENSHOT("dialogs-a", "options_scanregion") { return OptionsPage(&TOptionsForm::TabSheetScanRegion); }
KV_SCREENSHOT("dialogs-a", "options_scanoptions") { return OptionsPage(&TOptionsForm::TabSheetScanOptions); }
KV_SCREENSHOT("dialogs-a", "options_advscanoptions") { return OptionsPage(&TOptionsForm::TabSheetAdvScanOptions); }
KV_SCREENSHOT("dialogs-a", "options_wipeoptions") { return OptionsPage(&TOptionsForm::TabSheetWipeOptions); }
KV_SCREENSHOT("dialogs-a", "options_badblocks") { return OptionsPage(&TOptionsForm::TabSheetBadBlockManager); }
KV_SCREENSHOT("dialogs-a", "options_logging") { return OptionsPage(&TOptionsForm::TabSheetLogging); }
KV_SCREENSHOT("dialogs-a", "options_view") { return OptionsPage(&TOptionsForm::TabSheetViewOpt); }

namespace {

struct TRaidWorld {
  TShotDiskManager Manager;
  TRAIDDisk* Raid = nullptr;
  std::vector<TDisk*> Members;
  TRaidWorld() {
    for (int i = 0; i < 4; ++i) {
      auto d = std::make_unique<TShotDisk>("Disk " + std::to_string(i + 1) + ": ST2000DM008", 3907029168, 3);
      Members.push_back(d.get());
      auto part = std::make_unique<TShotDisk>("Partition 1", 3907024896, 3);
      d->addPartition(std::move(part));
      Manager.addDisk(std::move(d));
    }
    Manager.addDisk(std::make_unique<TShotDisk>("Disk 5: USB stick", 60062500, 1));
  }
  // A fresh set each time: the window writes into it.
  std::unique_ptr<TRAIDDisk> NewSet() {
    auto raid = std::make_unique<TRAIDDisk>("raid5");
    raid->setParameters(TRAIDParameters(TRAIDType::RAID5, 3, 0, 128, TParityRotation::backwarddyn));
    for (int i = 0; i < 3; ++i) raid->setDisk(static_cast<uint8_t>(i), Members[i]);
    return raid;
  }
};

TRaidWorld& Raids() {
  static TRaidWorld* world = new TRaidWorld();
  return *world;
}

// The window owns nothing of the set; the shot keeps the set alive with the window.
class TRaidShot : public TRAIDForm {
public:
  std::unique_ptr<TRAIDDisk> Set = Raids().NewSet();
};

// The window over the set given, or over a set of its own.
std::unique_ptr<TRaidShot> RaidWindow(std::unique_ptr<TRAIDDisk> set = nullptr) {
  auto form = std::make_unique<TRaidShot>();
  if (set) form->Set = std::move(set);
  form->SetDiskManager(&Raids().Manager);
  form->SetRaidDisk(form->Set.get(), true);
  form->FCanCancel = true;
  form->FInitialised = false;  // the showing fills the member lists and fields, as execute does
  return form;
}

// Shows the window with the rows of its set's probe.
void ShowResults(TRaidShot& form) {
  form.show();
  form.RebuildResultList();
  form.FResultsShown = true;
  form.updateGUIControls();
}

}  // namespace

KV_SCREENSHOT("dialogs-a", "raid_narrow") { return RaidWindow(); }

// OK on a disk order that names the first member twice: refused, with the reason under the fields.
KV_SCREENSHOT("dialogs-a", "raid_refused_order") {
  auto form = RaidWindow();
  form->show();
  Settle(100);
  form->EditDiskOrder->setText("1-1-3");
  form->ButtonOKClick();
  return form;
}

// The third member's list opened: the disks the first two members took, and their partitions, are greyed.
KV_SCREENSHOT("dialogs-a", "raid_memberlist") {
  auto form = RaidWindow();
  form->show();
  Settle(100);
  form->FDiskCombos[2]->showPopup();
  Settle(300);
  auto shot = std::make_unique<QLabel>();
  const QRect area = form->frameGeometry().united(form->FDiskCombos[2]->view()->window()->frameGeometry());
  shot->setPixmap(QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()));
  shot->resize(shot->pixmap().size());
  form->FDiskCombos[2]->hidePopup();
  form->hide();
  return shot;
}

namespace {

// The window after a probe: its rows best first; tie marks the rows whose checked places all agree (more
// than one of them: the rows say they fit equally).
std::unique_ptr<TRaidShot> RaidWindowWithResults(const std::vector<int>& tie) {
  auto form = RaidWindow();
  TRAIDDisk& raid = *form->Set;
  const struct {
    int64_t first;
    int32_t stripe;
    TParityRotation rotation;
    const char* order;
    double score;
  } rows[] = {{0, 128, TParityRotation::backwarddyn, "1-2-3", 0.9734120851},
              {0, 128, TParityRotation::forwarddyn, "1-2-3", 0.6120438812},
              {63, 128, TParityRotation::backwarddyn, "1-2-3", 0.4411930027},
              {0, 64, TParityRotation::backwarddyn, "1-2-3", 0.3902216455},
              {0, 256, TParityRotation::backward, "1-2-3", 0.2210046378},
              {1024, 128, TParityRotation::forward, "1-2-3", 0.1049931542},
              {0, 32, TParityRotation::forwarddelay, "1-2-3", 0.0562017734}};
  int32_t index = 0;
  for (const auto& r : rows) {
    auto p = std::make_unique<TRAIDParameters>(TRAIDType::RAID5, 3, r.first, r.stripe, r.rotation);
    p->SetDiskOrderFromStr(r.order);
    raid.combinations.push_back(std::make_unique<TProbeCombination>(index * 7 + 3, &raid, std::move(p)));
    raid.combinations.back()->score = r.score;
    if (std::find(tie.begin(), tie.end(), index) != tie.end()) raid.combinations.back()->check = {true, true, 12, 0};
    ++index;
  }
  ShowResults(*form);
  return form;
}

}  // namespace

KV_SCREENSHOT("dialogs-a", "raid_wide_results") {
  auto form = RaidWindowWithResults({});
  form->SetProbeOptionsShown(true, false);
  return form;
}

// Three layouts every checked place agrees with, the window narrow as it opens.
KV_SCREENSHOT("dialogs-a", "raid_results_fitequally") { return RaidWindowWithResults({0, 1, 3}); }

namespace {

// A striped set of four members probed with its disk order: the orders that start with the first member
// read the volume alike and fit equally; their rows differ only at the orders' ends.
std::unique_ptr<TRaidShot> RaidWindowWithOrders() {
  auto set = std::make_unique<TRAIDDisk>("raid0");
  set->setParameters(TRAIDParameters(TRAIDType::RAID0, 4, 0, 128, TParityRotation::none));
  for (int i = 0; i < 4; ++i) set->setDisk(static_cast<uint8_t>(i), Raids().Members[static_cast<size_t>(i)]);
  auto form = RaidWindow(std::move(set));
  TRAIDDisk& raid = *form->Set;
  const struct {
    const char* order;
    double score;
    bool fits;
  } rows[] = {{"1-2-3-4", 0.0061218934, true}, {"1-2-4-3", 0.0049120037, true}, {"1-3-2-4", 0.0047718820, true},
              {"1-3-4-2", 0.0041005561, true}, {"1-4-2-3", 0.0039904412, true}, {"1-4-3-2", 0.0031187402, true},
              {"2-1-3-4", 0.0029403315, false}, {"3-4-1-2", 0.0012209871, false}};
  int32_t index = 0;
  for (const auto& r : rows) {
    auto p = std::make_unique<TRAIDParameters>(TRAIDType::RAID0, 4, 0, 128, TParityRotation::none);
    p->SetDiskOrderFromStr(r.order);
    raid.combinations.push_back(std::make_unique<TProbeCombination>(index++, &raid, std::move(p)));
    raid.combinations.back()->score = r.score;
    if (r.fits) raid.combinations.back()->check = {true, true, 9, 0};
  }
  ShowResults(*form);
  return form;
}

}  // namespace

// Four members: every order is read whole, the window narrow as it opens.
KV_SCREENSHOT("dialogs-a", "raid_results_fourmembers") { return RaidWindowWithOrders(); }

namespace {

// A probe of members attached in another order: under none of the layouts of the order given does the file
// system agree (the list says so and offers the disk order), or only under one of another order, which the
// check of other orders found and lists first.
std::unique_ptr<TRaidShot> RaidWindowProbedInAnotherOrder(bool foundInAnotherOrder) {
  auto form = RaidWindow();
  TRAIDDisk& raid = *form->Set;
  const struct {
    int32_t stripe;
    TParityRotation rotation;
    const char* order;
    double score;
    TLayoutCheck check;
    bool other;
  } rows[] = {{128, TParityRotation::backwarddyn, "2-3-1", 0.0079810023, {true, true, 147, 0}, true},
              {16, TParityRotation::forward, "1-2-3", 0.0037580112, {true, true, 5, 1}, false},
              {256, TParityRotation::forward, "1-2-3", 0.0094750127, {true, true, 110, 37}, false},
              {512, TParityRotation::forward, "1-2-3", 0.0116430544, {true, true, 69, 78}, false},
              {128, TParityRotation::forward, "1-2-3", 0.0079420981, {true, true, 61, 86}, false},
              {64, TParityRotation::forward, "1-2-3", 0.0055290003, {true, true, 46, 100}, false}};
  int32_t index = 0;
  for (const auto& r : rows) {
    if (r.other && !foundInAnotherOrder) continue;
    auto p = std::make_unique<TRAIDParameters>(TRAIDType::RAID5, 3, 0, r.stripe, r.rotation);
    p->SetDiskOrderFromStr(r.order);
    raid.combinations.push_back(std::make_unique<TProbeCombination>(index++, &raid, std::move(p)));
    raid.combinations.back()->score = r.score;
    raid.combinations.back()->check = r.check;
    raid.combinations.back()->fromOtherOrder = r.other;
  }
  ShowResults(*form);
  return form;
}

}  // namespace

KV_SCREENSHOT("dialogs-a", "raid_results_noneagrees") { return RaidWindowProbedInAnotherOrder(false); }
KV_SCREENSHOT("dialogs-a", "raid_results_otherorder") { return RaidWindowProbedInAnotherOrder(true); }

// Wider than its design: the result list takes what the options strip does not need.
KV_SCREENSHOT("dialogs-a", "raid_results_maximised") {
  auto form = RaidWindowWithResults({0, 1, 3});
  form->SetProbeOptionsShown(true, false);
  form->resize(1260, form->height());
  return form;
}

}  // namespace dialogs_a_screens
