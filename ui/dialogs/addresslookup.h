#pragma once
// The computer's addresses for remote recovery: the external one from IP-echo pages named in the
// settings (none are built in, so nothing is asked while none is configured), the local ones of its
// network interfaces.

#include <QHostAddress>
#include <QList>
#include <string>

// HTTP GET behind one replaceable object; tests record every request.
class THttpClient {
public:
  virtual ~THttpClient() = default;
  // Answers true when the request completed; body, result code and text as received. Waits at most
  // timeoutMs, processing window events meanwhile.
  virtual bool Get(const std::string& url, int timeoutMs, std::string& body, int& resultCode,
                   std::string& resultText) = 0;
};
THttpClient& HttpClient();
// Installs a replacement (not owned); nullptr goes back to the window library's client.
void SetHttpClient(THttpClient* client);

// The number of IP-echo pages the settings may name ([RemoteRecView] wanIPPage0..5, with
// wanIPPageNStart and wanIPPageNEnd markers for pages 1 to 5; page 0 answers the address as its body).
inline constexpr int kWanIPPageCount = 6;
// Each request and the whole look-up are bounded, since the look-up runs on the window thread.
inline constexpr int kWanIPRequestTimeoutMs = 3000;
inline constexpr int kWanIPLookupTimeoutMs = 8000;

bool GetWANIP(std::string& address);
// The addresses of the interfaces that are up, as LocalAddressText gives them.
bool GetLANIP(std::string& address);
// The addresses another computer can reach this one at, IPv4 first, joined by ", ": no loopback, no
// link-local or multicast address; "127.0.0.1" when none is left.
std::string LocalAddressText(const QList<QHostAddress>& addresses);
bool GetHTMLPage(std::string& page, const std::string& url, int timeoutMs = kWanIPRequestTimeoutMs);
bool getHTMLCodeBetween(std::string& text, const std::string& page, const std::string& startMarker,
                        const std::string& endMarker);
void RemoveControlChars(std::string& text);
// Four decimal numbers 0 to 255 separated by dots, nothing else.
bool IsDottedIPv4(const std::string& text);
