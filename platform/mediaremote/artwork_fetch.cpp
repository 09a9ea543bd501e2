// The fetcher's thread runs a libcurl multi handle: every transfer in progress is driven by one
// poll loop, and a new job wakes it. Only that thread touches the handles; the job list is the
// one piece shared with the main queue, under the mutex.
#include "platform/mediaremote/artwork_fetch.h"

#include <curl/curl.h>

#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/foundation/thread.h"
#include "platform/mediaremote/artwork.h"

namespace mediaremote {
namespace {

constexpr int kIdleWaitMs = 24 * 3600 * 1000;

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if ((s[i] | 0x20) != prefix[i]) return false;
  return true;
}

struct CurlEasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One transfer in progress and what it gathers.
struct Transfer {
  FetchRequest request;
  ArtworkFetcher::Done done;
  std::unique_ptr<CURL, CurlEasyDeleter> easy;
  std::unique_ptr<curl_slist, CurlListDeleter> headers;
  foundation::Bytes body;
  std::string etag;
  std::string lastModified;
  bool tooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (transfer->body.size() + n > kMaxArtworkBytes) {
    transfer->tooLarge = true;
    return 0;  // ends the transfer as failed
  }
  transfer->body.insert(transfer->body.end(), data, data + n);
  return n;
}

// The value of header `name` in `line` ("Name: value\r\n"), or nothing.
std::optional<std::string> headerValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || !startsWithNoCase(line, name) || line[name.size()] != ':')
    return std::nullopt;
  line.remove_prefix(name.size() + 1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
    line.remove_suffix(1);
  return std::string(line.substr(0, 1024));
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new response (after a redirect): its own validators
    transfer->etag.clear();
    transfer->lastModified.clear();
  } else if (auto etag = headerValue(line, "etag")) {
    transfer->etag = std::move(*etag);
  } else if (auto modified = headerValue(line, "last-modified")) {
    transfer->lastModified = std::move(*modified);
  }
  return size * count;
}

std::unique_ptr<Transfer> startTransfer(CURLM* multi, FetchRequest request,
                                        ArtworkFetcher::Done done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  transfer->easy.reset(curl_easy_init());
  CURL* easy = transfer->easy.get();
  if (!easy) return transfer;
  const bool secure = startsWithNoCase(transfer->request.url, "https://");
  // These options fail only for want of memory or of a protocol, and then the transfer itself
  // fails and says so.
  std::ignore = curl_easy_setopt(easy, CURLOPT_URL, transfer->request.url.c_str());
  std::ignore = curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // A secure URL never drops to plain http; no URL is sent anywhere but to a web server.
  std::ignore =
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  std::ignore = curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  std::ignore = curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  std::ignore =
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(kFetchTimeout.count()));
  std::ignore =
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count()));
  std::ignore =
      curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxArtworkBytes));
  std::ignore = curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  std::ignore = curl_easy_setopt(easy, CURLOPT_USERAGENT, "mediascout");
  std::ignore = curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  std::ignore = curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  std::ignore = curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  std::ignore = curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  std::ignore = curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
  curl_slist* headers = nullptr;
  if (!transfer->request.etag.empty())
    headers = curl_slist_append(headers, ("If-None-Match: " + transfer->request.etag).c_str());
  if (!transfer->request.lastModified.empty()) {
    headers = curl_slist_append(headers,
                                ("If-Modified-Since: " + transfer->request.lastModified).c_str());
  }
  transfer->headers.reset(headers);
  if (headers) std::ignore = curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) transfer->easy.reset();
  return transfer;
}

FetchResult resultOf(Transfer& transfer, CURLcode code) {
  FetchResult result;
  long status = 0;
  if (code == CURLE_OK) {
    // Unknown, the status stays 0: no cover.
    std::ignore = curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  }
  const bool conditional = !transfer.request.etag.empty() || !transfer.request.lastModified.empty();
  if (status == 304 && conditional) {
    result.outcome = FetchResult::Outcome::kNotModified;
  } else if (status == 200 && !transfer.body.empty() && !transfer.tooLarge) {
    result.outcome = FetchResult::Outcome::kFetched;
    result.bytes = std::make_shared<const foundation::Bytes>(std::move(transfer.body));
  }
  result.etag = std::move(transfer.etag);
  result.lastModified = std::move(transfer.lastModified);
  return result;
}

}  // namespace

bool isWebArtworkUrl(std::string_view url) {
  return startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://");
}

void ArtworkFetcher::fetch(FetchRequest request, Done done) {
  std::unique_lock lock(mutex_);
  jobs_.push_back({std::move(request), std::move(done)});
  if (!started_) {
    started_ = true;
    if (!foundation::detachThread([this] { run(); })) {
      // No thread: every fetch fails, and is retried as failures are.
      started_ = false;
      std::vector<Job> jobs = std::exchange(jobs_, {});
      lock.unlock();
      for (Job& job : jobs) job.done(FetchResult{});
    }
    return;
  }
  // Unwoken, the thread still takes the job at its next idle wakeup.
  if (multi_) std::ignore = curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void ArtworkFetcher::run() {
  std::ignore = curl_global_init(CURL_GLOBAL_DEFAULT);  // failing, every transfer fails
  CURLM* multi = curl_multi_init();
  {
    const std::lock_guard lock(mutex_);
    multi_ = multi;
  }
  std::vector<std::unique_ptr<Transfer>> transfers;
  for (;;) {
    std::vector<Job> jobs;
    {
      const std::lock_guard lock(mutex_);
      jobs.swap(jobs_);
    }
    for (Job& job : jobs) {
      auto transfer = startTransfer(multi, std::move(job.request), std::move(job.done));
      if (transfer->easy) {
        transfers.push_back(std::move(transfer));
      } else {
        transfer->done(FetchResult{});
      }
    }
    int running = 0;
    std::ignore = curl_multi_perform(multi, &running);  // each transfer reports its own end
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* done = nullptr;
      // Set on every handle (startTransfer); a null one matches no transfer.
      std::ignore = curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &done);
      const CURLcode code = message->data.result;
      std::ignore = curl_multi_remove_handle(multi, message->easy_handle);  // it is in `multi`
      for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        if (it->get() != done) continue;
        std::unique_ptr<Transfer> finished = std::move(*it);
        transfers.erase(it);
        finished->done(resultOf(*finished, code));
        break;
      }
    }
    // Sleeps until a transfer can go on, a job comes (curl_multi_wakeup) or one of libcurl's own
    // timeouts is due (it shortens the wait itself): with nothing to fetch, the thread sleeps.
    std::ignore = curl_multi_poll(multi, nullptr, 0, kIdleWaitMs, nullptr);  // then loops anyway
  }
}

}  // namespace mediaremote
