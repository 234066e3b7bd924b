#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace pendra {

// Cuts an event-stream body into lines as its bytes arrive. A line ends at LF, CR or CRLF (also when the
// CR and the LF arrive in different reads); the terminator is not part of the line. Lines that lie
// wholly inside one read are handed out without copying.
class SSELineSplitter {
public:
    // Calls onLine(QByteArrayView) for every line that data completes.
    template <typename F> void feed(QByteArrayView data, F&& onLine)
    {
        const char* p = data.data();
        const char* const end = p + data.size();
        if (m_afterCR && p != end && *p == '\n')
            ++p;
        m_afterCR = false;
        while (p != end) {
            const char* q = p;
            while (q != end && *q != '\n' && *q != '\r')
                ++q;
            if (q == end) {
                m_partial.append(p, q - p);
                return;
            }
            if (m_partial.isEmpty()) {
                onLine(QByteArrayView(p, q - p));
            } else {
                m_partial.append(p, q - p);
                onLine(QByteArrayView(m_partial));
                m_partial.clear();
            }
            if (*q == '\r') {
                ++q;
                if (q == end)
                    m_afterCR = true;
                else if (*q == '\n')
                    ++q;
            } else {
                ++q;
            }
            p = q;
        }
    }

    // At the end of the body: the last line when it had no terminator.
    template <typename F> void finish(F&& onLine)
    {
        if (!m_partial.isEmpty())
            onLine(QByteArrayView(m_partial));
        m_partial.clear();
        m_afterCR = false;
    }

    // Bytes of a line that has not ended yet.
    qsizetype pendingSize() const { return m_partial.size(); }

private:
    QByteArray m_partial;
    bool m_afterCR = false;
};

} // namespace pendra
