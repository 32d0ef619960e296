#include "storage/platform/windevicedet.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

using enum TLogLevel;

bool ParseUevent(const uint8_t* data, size_t length, TUevent& event) {
  event = TUevent();
  if (!data || length == 0) return false;
  // Fields are NUL-separated; the last one may run to the end of the datagram without a NUL.
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || data[i] == 0) {
      if (i > start) fields.emplace_back(reinterpret_cast<const char*>(data + start), i - start);
      start = i + 1;
    }
  }
  // udev's own messages start with "libudev"; only the kernel's "action@devpath" form is taken.
  if (fields.empty() || fields[0].find('@') == std::string::npos || fields[0].rfind("libudev", 0) == 0) return false;
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    const size_t eq = f.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = f.substr(0, eq), value = f.substr(eq + 1);
    if (key == "ACTION")
      event.Action = value;
    else if (key == "SUBSYSTEM")
      event.Subsystem = value;
    else if (key == "DEVTYPE")
      event.DevType = value;
    else if (key == "DEVNAME")
      event.DevName = value;
    else if (key == "DISK_MEDIA_CHANGE")
      event.DiskMediaChange = value == "1";
  }
  if (event.Action.empty()) event.Action = fields[0].substr(0, fields[0].find('@'));
  return true;
}

TDeviceChange::TDeviceChange(bool openSocket) : TBaseObject("TDeviceChange") {
  if (!openSocket) return;
  FSocket = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;  // the kernel's multicast group, open to every user
  if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Log(ERROR, "TDeviceChange.Create: error creating new windows for device notification");
    if (FSocket >= 0) ::close(FSocket);
    FSocket = -1;
  }
}

TDeviceChange::~TDeviceChange() {
  LogFmt(DEBUG, " TDeviceChange.UnRegisterNotificationHandles: regIntfNotifyHnd=%d, regVolumeNotifyHnd=%d", FSocket, 0);
  if (FSocket >= 0) ::close(FSocket);
}

bool TDeviceChange::ReadSocket() {
  if (FSocket < 0) return false;
  std::vector<uint8_t> buffer(16384);
  for (int i = 0; i < 256; ++i) {
    sockaddr_nl sender{};
    iovec io{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(FSocket, &message, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: drained
    }
    HandleDatagram(buffer.data(), static_cast<size_t>(n), sender.nl_pid, (message.msg_flags & MSG_TRUNC) != 0);
  }
  return HasPending();
}

bool TDeviceChange::HandleDatagram(const uint8_t* data, size_t length, uint32_t senderPid, bool truncated) {
  // Only the kernel (port id 0) is believed; a truncated message is dropped whole.
  if (senderPid != 0 || truncated) return false;
  TUevent e;
  if (!ParseUevent(data, length, e) || e.Subsystem != "block") return false;
  // A handler that is running waits and then refreshes the whole disk list: what arrives meanwhile is
  // part of that refresh, not a second one.
  if (FInHandler) return false;
  // A disc put in or taken out, a loop device attached or detached (no media flag then), a partition
  // table read anew: the device stays, what it holds changed.
  if (e.Action == "change" && (e.DiskMediaChange || e.DevType == "disk" || e.DevType == "partition")) {
    LogFmt(DEBUG, "TDeviceChange.ProcessWMDeviceChange, action=change, devtype=%s, devname=%s", e.DevType, e.DevName);
    FDevName = e.DevName;
    FPendingNodesChanged = true;
    return true;
  }
  const bool arrival = e.Action == "add", removal = e.Action == "remove";
  if (!arrival && !removal) return false;
  int32_t type;
  if (e.DevType == "disk")
    type = 5;
  else if (e.DevType == "partition")
    type = 2;
  else
    return false;
  LogFmt(DEBUG, "TDeviceChange.ProcessWMDeviceChange, action=%s, devtype=%s, devname=%s", e.Action, e.DevType, e.DevName);
  FDeviceType = type;
  FDevName = e.DevName;
  if (type == 5) FDeviceName = kDiskInterfaceGuid;
  (arrival ? FPendingArrival : FPendingRemoval) = true;
  return true;
}

void TDeviceChange::Fire(const TEvent& event) {
  if (!event) return;
  FInHandler = true;
  // A handler's exception must not leave the window's notifier slot.
  try {
    event(this);
  } catch (const std::exception& e) {
    LogCaught(e);
  } catch (...) {
    Log(ERROR, "TDeviceChange: unknown exception in an event handler");
  }
  FInHandler = false;
}

void TDeviceChange::FirePending() {
  if (FInHandler) return;
  if (FPendingNodesChanged) {
    FPendingNodesChanged = false;
    Log(DEBUG, "TDeviceChange.ProcessWMDeviceChange: DevNodeChanged msg. received");
    Fire(OnDevNodesChanged);
  }
  if (FPendingArrival) {
    FPendingArrival = false;
    Fire(OnArrival);
  }
  if (FPendingRemoval) {
    FPendingRemoval = false;
    Fire(OnRemove);
  }
}
