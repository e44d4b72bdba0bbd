#pragma once

#include "link/LineFramer.h"

#include <QString>

#include <functional>

class TArchiveWriter;

// The archive's consumer of the pipeline: every live-values message becomes
// a sample, every dump a read-out (with how it came), each at the time the
// pipeline stamped it. The writer is asked for at the first message (it is
// made at first need); none, and nothing is kept.
class TArchiveFeed {
public:
    using TWriter = std::function<TArchiveWriter*()>;
    using TPort = std::function<QString()>;

    TArchiveFeed(TWriter writer, TPort port) : writer_(std::move(writer)), port_(std::move(port)) {}

    void operator()(const TLoggerMessage& message) const;

private:
    TWriter writer_;
    TPort port_;
};
