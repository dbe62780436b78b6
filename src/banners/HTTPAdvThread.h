#pragma once
// THTTPAdvThread: one banner download. Connects to the banner server, sends
// the GET and reads the answer within limits: 30 s in all, a header of at
// most 16 KB with a 2xx status, a body of at most 512 KB. Always ends by
// posting WM_BANNERREADY with a TAdvRec; a failed download's record has no
// picture, which leaves the window's banner as it is.

#include "core/Worker.h"
#include "transfer/TransferLimits.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace ombrix {

class IMessagePoster;
class TSvrSocket;

struct TBannerFetch {
    std::string Host;
    int Port = 80;
    std::string Path; // without the leading "/"
    TProxySettings Proxy;
    int Tag = 0;
    int Tag2 = 0;
    std::chrono::milliseconds Limit{30000};
};

class THTTPAdvThread final : public TWorker {
public:
    THTTPAdvThread(TBannerFetch fetch, std::unique_ptr<IMessagePoster> poster);

private:
    void Execute() override;
    void Interrupt() override;
    // The body of a 2xx answer, or nothing.
    bool Download(std::string& body);

    const TBannerFetch fetch_;
    std::unique_ptr<IMessagePoster> poster_;
    std::mutex socketLock_;
    std::shared_ptr<TSvrSocket> socket_;
};

} // namespace ombrix
