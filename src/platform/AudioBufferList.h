#pragma once

#include <QtGlobal>

#include <vector>

namespace pendra {

// One stream's samples of one capture cycle; samples of a frame are interleaved. A buffer with no data
// (null mData or mDataByteSize 0) stands for a stream that delivered nothing in this cycle.
struct AudioBuffer {
    quint32 mNumberChannels = 0;
    quint32 mDataByteSize = 0;
    const void* mData = nullptr;
};

// The buffers of one capture cycle, one per captured stream, in a fixed order.
struct AudioBufferList {
    std::vector<AudioBuffer> mBuffers;

    quint32 mNumberBuffers() const { return quint32(mBuffers.size()); }
};

} // namespace pendra
