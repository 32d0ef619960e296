#pragma once
// Notices disks and partitions that arrive and leave: a kernel uevent socket whose descriptor the
// window watches; the messages are parsed and coalesced here into at most one arrival and one removal
// per refresh, never fired while a handler of this object is still running.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/common.h"

struct TUevent {
  std::string Action;
  std::string Subsystem;
  std::string DevType;
  std::string DevName;
  bool DiskMediaChange = false;
};
// Parses one datagram ("action@devpath" then NUL-separated KEY=VALUE fields); false when it is not a
// kernel uevent. The last field need not end in NUL.
bool ParseUevent(const uint8_t* data, size_t length, TUevent& event);

class TDeviceChange : public TBaseObject {
public:
  using TEvent = std::function<void(TDeviceChange* sender)>;
  // GUID_DEVINTERFACE_DISK in its braced text form.
  static constexpr const char* kDiskInterfaceGuid = "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}";

  // openSocket false: no socket (tests hand datagrams to HandleDatagram).
  explicit TDeviceChange(bool openSocket = true);
  ~TDeviceChange() override;

  // The descriptor the window watches for readability; -1 when there is none.
  int SocketHandle() const { return FSocket; }
  // Reads every waiting datagram; answers true when an event is pending (the window then queues one
  // call of FirePending).
  bool ReadSocket();
  // One datagram and its sender's port id (0 for the kernel); true when it left an event pending.
  bool HandleDatagram(const uint8_t* data, size_t length, uint32_t senderPid, bool truncated = false);
  // Fires the pending events, each once; nothing while a handler of this object is running (what
  // arrives then is absorbed into that handler's refresh).
  void FirePending();
  bool HasPending() const { return FPendingArrival || FPendingRemoval || FPendingNodesChanged; }

  TEvent OnArrival;
  TEvent OnRemove;
  TEvent OnDevNodesChanged;

  char FDriveLetter = ' ';
  int32_t FDeviceType = 0;
  std::string FDeviceName;
  // DEVNAME of the last block event ("sdb", "sdb1").
  std::string FDevName;

private:
  void Fire(const TEvent& event);

  int FSocket = -1;
  bool FPendingArrival = false;
  bool FPendingRemoval = false;
  bool FPendingNodesChanged = false;
  bool FInHandler = false;
};
