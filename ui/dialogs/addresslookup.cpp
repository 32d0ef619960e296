/*
 * Finds this computer's external and local addresses for remote recovery. GetWANIP reads the
 * IP-echo page settings and fetches each page through HttpClient, which is either an installed
 * replacement or a Qt client that waits in a local event loop. From each page it cuts a candidate
 * with getHTMLCodeBetween and Trimmed, and stops at the first one IsDottedIPv4 accepts. GetLANIP
 * gathers the addresses of active interfaces and lets LocalAddressText filter, de-duplicate and
 * order them.
 */
#include "ui/dialogs/addresslookup.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkInterface>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/logging.h"

using enum TLogLevel;

namespace {
// Blocks the caller in a nested event loop until the reply finishes or the fallback timer fires;
// the manager lives only for this call, so the reply is deleted before it.
class TQtHttpClient : public THttpClient {
public:
  bool Get(const std::string& url, int timeoutMs, std::string& body, int& resultCode,
           std::string& resultText) override {
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setTransferTimeout(timeoutMs);
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A second net in case the transfer timeout does not cover the connection phase.
    QTimer::singleShot(timeoutMs + 500, &loop, &QEventLoop::quit);
    // A reply that has already finished would leave the loop waiting for the timer, so the loop is
    // entered only while the reply still runs.
    if (!reply->isFinished()) loop.exec();
    // An aborted reply carries an error, so after a timeout ok comes out false and the body stays
    // empty.
    if (!reply->isFinished()) reply->abort();
    resultCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = reply->error() == QNetworkReply::NoError;
    resultText = ok ? reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString()
                    : reply->errorString().toStdString();
    body = ok ? reply->readAll().toStdString() : std::string();
    delete reply;
    return ok;
  }
};

std::atomic<THttpClient*> Installed{nullptr};

// Strips spaces, tabs, CR and LF at both ends; a string of only these gives an empty one.
std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
}  // namespace

THttpClient& HttpClient() {
  if (THttpClient* c = Installed.load()) return *c;
  static TQtHttpClient qtClient;
  return qtClient;
}

void SetHttpClient(THttpClient* client) { Installed.store(client); }

bool IsDottedIPv4(const std::string& text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

// Drops every byte below 32, tabs and line breaks included; the unsigned cast keeps bytes above
// 127.
void RemoveControlChars(std::string& text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }),
             text.end());
}

bool getHTMLCodeBetween(std::string& text, const std::string& page, const std::string& startMarker,
                        const std::string& endMarker) {
  text.clear();
  if (page.empty() || startMarker.empty()) return false;
  size_t start = page.find(startMarker);
  if (start == std::string::npos) return false;
  start += startMarker.size();
  size_t end = endMarker.empty() ? std::string::npos : page.find(endMarker, start);
  if (end == std::string::npos || end <= start) return false;
  text = page.substr(start, end - start);
  if (Logger) Logger->LogFmt(INFO, "getHTMLCodeBetween found: %s", text);
  return true;
}

// Succeeds only when the client reports success with a non-empty body; an exception from the
// client counts as no page.
bool GetHTMLPage(std::string& page, const std::string& url, int timeoutMs) {
  page.clear();
  if (Logger) Logger->Log(INFO, "Getting HTML page...");
  try {
    std::string body, resultText;
    int resultCode = 0;
    if (HttpClient().Get(url, timeoutMs, body, resultCode, resultText)) {
      if (Logger)
        Logger->LogFmt(INFO, "Document size=%d; ResultCode=%d; ResultString=%s", static_cast<int64_t>(body.size()),
                       resultCode, resultText);
      if (!body.empty()) page = body;
    }
  } catch (const std::exception&) {
    page.clear();
  }
  return !page.empty();
}

bool GetWANIP(std::string& address) {
  address.clear();
  struct TPage {
    std::string Url, Start, End;
  };
  // Missing settings leave a page's URL empty, and such pages are skipped below.
  TPage pages[kWanIPPageCount];
  bool any = false;
  for (int i = 0; i < kWanIPPageCount; ++i) {
    const std::string key = "wanIPPage" + std::to_string(i);
    if (Config) {
      pages[i].Url = Config->GetValue("RemoteRecView", key, "");
      pages[i].Start = Config->GetValue("RemoteRecView", key + "Start", "");
      pages[i].End = Config->GetValue("RemoteRecView", key + "End", "");
    }
    any = any || !pages[i].Url.empty();
  }
  // The start page is random, and the walk wraps round: first = 4 tries 4, 5, 0, 1, 2, 3.
  std::mt19937 random(std::random_device{}());
  const int first = std::uniform_int_distribution<int>(0, kWanIPPageCount - 1)(random);
  int provider = first;
  if (any) {
    QElapsedTimer clock;
    clock.start();
    for (int tries = 0, i = first; tries < kWanIPPageCount; ++tries, i = (i + 1) % kWanIPPageCount) {
      if (pages[i].Url.empty()) continue;
      // Each request gets the smaller of the per-request limit and what is left of the whole
      // budget, so a slow page cannot stretch the look-up past it.
      const int left = kWanIPLookupTimeoutMs - static_cast<int>(clock.elapsed());
      if (left <= 0) break;
      std::string page, candidate;
      if (!GetHTMLPage(page, pages[i].Url, std::min(kWanIPRequestTimeoutMs, left))) continue;
      // Page 0 is taken whole as the address; on the others only the text between their two
      // markers counts.
      if (i == 0) {
        candidate = Trimmed(page);
      } else {
        RemoveControlChars(page);
        getHTMLCodeBetween(candidate, page, pages[i].Start, pages[i].End);
        candidate = Trimmed(candidate);
      }
      if (IsDottedIPv4(candidate)) {
        address = candidate;
        provider = i;
        break;
      }
    }
  }
  // When no page gave an address, provider is the random start index.
  if (Logger) Logger->LogFmt(INFO, "GetWANIP: WAN IP provider %d; WAN IP=%s", provider, address);
  return !address.empty();
}

std::string LocalAddressText(const QList<QHostAddress>& addresses) {
  std::vector<std::string> v4, v6;
  std::set<std::string> seen;
  for (const QHostAddress& a : addresses) {
    if (a.isNull() || a.isLoopback() || a.isLinkLocal() || a.isMulticast()) continue;
    const bool ipv4 = a.protocol() == QAbstractSocket::IPv4Protocol;
    if (!ipv4 && a.protocol() != QAbstractSocket::IPv6Protocol) continue;
    std::string text = a.toString().toStdString();
    if (seen.insert(text).second) (ipv4 ? v4 : v6).push_back(std::move(text));
  }
  v4.insert(v4.end(), v6.begin(), v6.end());
  if (v4.empty()) return "127.0.0.1";
  std::string all = v4.front();
  for (size_t i = 1; i < v4.size(); ++i) all += ", " + v4[i];
  return all;
}

bool GetLANIP(std::string& address) {
  // The technician needs an address to give the user, not this computer's name.
  QList<QHostAddress> addresses;
  // Only interfaces that are both up and running count.
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    const auto flags = nic.flags();
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
        (flags & QNetworkInterface::IsLoopBack))
      continue;
    for (const QNetworkAddressEntry& entry : nic.addressEntries()) addresses.append(entry.ip());
  }
  address = LocalAddressText(addresses);
  if (Logger) Logger->LogFmt(INFO, "GetLANIP: LAN IP=%s", address);
  // Always true, since LocalAddressText falls back to 127.0.0.1.
  return true;
}
