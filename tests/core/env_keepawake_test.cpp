// The keep-awake request: counted, callable from any thread, the inhibitor taken once.
#include <thread>

#include "core/powermanagement.h"
#include "tests/support/capture_sink.h"

namespace env_keepawake_test {
// Counts the backend's acquire and release calls. Held means more acquires than releases.
struct TRecord {
  int Acquired = 0;
  int Released = 0;
  bool Held() const { return Acquired > Released; }
};

class TRecordingBackend : public IInhibitorBackend {
public:
  explicit TRecordingBackend(TRecord& r) : R(r) {}
  // Records the reason and always reports success.
  bool Acquire(const std::string& reason) override {
    ++R.Acquired;
    Reason = reason;
    return true;
  }
  void Release() override { ++R.Released; }
  // Refers to the fixture's Rec, which must outlive the backend.
  TRecord& R;
  std::string Reason;
};

class KeepAwakeTest : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    pm.SetBackend(std::make_unique<TRecordingBackend>(Rec));
  }
  // Declared before pm, so it is destroyed after pm and its backend, keeping R valid while they
  // are torn down.
  TRecord Rec;
  TPowerManagement pm;
};

// Nested starts take the inhibitor only on the first start and release it on the matching last
// stop.
TEST_F(KeepAwakeTest, NestedPairsTakeTheInhibitorOnce) {
  pm.StartActivity("scan");
  pm.StartActivity("save");
  EXPECT_EQ(Rec.Acquired, 1);
  pm.StopActivity();
  EXPECT_TRUE(Rec.Held());
  pm.StopActivity();
  EXPECT_EQ(Rec.Released, 1);
  EXPECT_FALSE(pm.InhibitorHeld());
  // An unpaired stop changes nothing and is reported.
  pm.StopActivity();
  EXPECT_EQ(pm.ActivityCount(), 0);
  EXPECT_EQ(Rec.Released, 1);
  EXPECT_TRUE(Capture->Contains("no activity was started"));
}

TEST_F(KeepAwakeTest, StopOnAnotherThreadReleases) {
  pm.StartActivity();
  std::thread worker([this] { pm.StopActivity(); });
  worker.join();
  EXPECT_FALSE(Rec.Held());
  EXPECT_FALSE(pm.InhibitorHeld());
  EXPECT_EQ(pm.ActivityCount(), 0);
}

TEST_F(KeepAwakeTest, ManyThreadsBalance) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 200; ++i) {
        pm.StartActivity();
        pm.StopActivity();
      }
    });
  // The main thread holds one activity while the workers run, so their 1600 start/stop pairs never
  // drop the count to zero.
  pm.StartActivity();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(Rec.Held());
  pm.StopActivity();
  EXPECT_FALSE(Rec.Held());
  EXPECT_EQ(Rec.Acquired, Rec.Released);
}

// Without a backend, the count still rises and falls, but no inhibitor is held.
TEST_F(KeepAwakeTest, NoBackendHoldsNothing) {
  TPowerManagement bare;
  bare.StartActivity();
  EXPECT_FALSE(bare.InhibitorHeld());
  bare.StopActivity();
  EXPECT_EQ(bare.ActivityCount(), 0);
}

}  // namespace env_keepawake_test
