#pragma once

#include <QString>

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

} // namespace pendra
