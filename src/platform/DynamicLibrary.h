#pragma once

#include <QString>

#include <mutex>
#include <optional>

namespace pendra {

// A shared library opened at run time by its file name (usually a soname), so that the libraries it
// brings along load only once something needs them. Its functions are looked up by name; the library
// stays loaded for the life of the process.
class DynamicLibrary {
public:
    explicit DynamicLibrary(const QString& fileName);
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool isLoaded() const { return m_handle != nullptr; }
    // Why the library or one of its functions is not there; empty while all is well.
    QString errorString() const { return m_error; }

    // Sets function to the named symbol; on failure leaves it null, records why and returns false.
    template <typename Function> bool resolve(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(symbol(name));
        return function != nullptr;
    }

private:
    void* symbol(const char* name);

    QString m_fileName;
    void* m_handle = nullptr;
    QString m_error;
};

// A table of one library's functions, opened on the first call from any thread and never unloaded. The
// resolver fills the table and says whether every function was found; the reporter hears why not.
template <typename Table> class LazyLibrary {
public:
    using Resolver = bool (*)(DynamicLibrary& library, Table& functions);
    using Reporter = void (*)(const QString& error);

    LazyLibrary(const char* fileName, Resolver resolve, Reporter report)
        : m_fileName(QString::fromLatin1(fileName))
        , m_resolve(resolve)
        , m_report(report)
    {
    }

    // Every function resolved, or null when the library cannot be had (loadError() says why).
    const Table* get()
    {
        load();
        return m_complete ? &m_functions : nullptr;
    }
    QString loadError()
    {
        load();
        return m_error;
    }
    // The file the first call opens; tests name one that does not exist.
    void setFileName(const QString& fileName)
    {
        std::lock_guard lock(m_fileNameMutex);
        m_fileName = fileName;
    }

private:
    void load()
    {
        std::call_once(m_loaded, [this] {
            QString fileName;
            {
                std::lock_guard lock(m_fileNameMutex);
                fileName = m_fileName;
            }
            m_library.emplace(fileName);
            // Resolved even when the file is missing, so the error names what is wrong first.
            m_complete = m_resolve(*m_library, m_functions) && m_library->isLoaded();
            if (!m_complete) {
                m_error = m_library->errorString();
                m_report(m_error);
            }
        });
    }

    std::mutex m_fileNameMutex;
    QString m_fileName;
    const Resolver m_resolve;
    const Reporter m_report;
    std::once_flag m_loaded;
    std::optional<DynamicLibrary> m_library;
    Table m_functions;
    bool m_complete = false;
    QString m_error;
};

} // namespace pendra
