#include "core/ArchiveFeed.h"

#include "archive/ArchiveWriter.h"
#include "core/LoggerPipeline.h"
#include "link/LiveValues.h"

void TArchiveFeed::operator()(const TLoggerMessage& message) const
{
    TArchiveWriter* writer = writer_();
    if (!writer)
        return;
    // One step for each kind of message: a kind without one does not
    // compile.
    struct TToArchive {
        TArchiveWriter& writer;
        const TPort& port;
        void operator()(const TLiveMessage& live) const
        {
            writer.AddSample(live.AtMSecs, DecodeLiveValues(live.Bytes.data()));
        }
        void operator()(const TDumpMessage& dump) const
        {
            // The bytes as they came, before a zero date is mended; also a
            // read-out whose start date does not exist is kept (without days).
            writer.AddReadout(dump.Bytes, MessageTime(dump), port(), {dump.Requested, dump.Framed});
        }
    };
    std::visit(TToArchive{*writer, port_}, message);
}
