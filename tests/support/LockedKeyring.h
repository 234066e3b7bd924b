#pragma once

#include <QByteArray>
#include <QString>

namespace pendra::test {

// A keyring of its own in the test session's gnome-keyring, created without a prompt through the
// daemon's master-password interface, so tests can hold items that sit behind a locked keyring.
// The keyring is unlocked and deleted again when the object goes.
class LockedKeyring {
public:
    LockedKeyring();
    ~LockedKeyring();
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;

    bool isValid() const { return !m_collection.isEmpty(); }
    QString errorString() const { return m_error; }

    // Adds an item as the Keychain would store it (same schema and attributes), or as another
    // application would under a schema of its own.
    bool addItem(const QString& service, const QString& account, const QByteArray& data, const QString& schema = {});
    bool lock();
    // Has the daemon read the locked keyring again from its file, which is how it holds a keyring locked
    // since the login: its items' attributes then show hashed.
    bool rereadFromFile();
    bool unlock();
    // Makes this keyring the default one, where new items go, until the object goes (the previous
    // default comes back then).
    bool makeDefault();
    // Closes the keyring's prompt windows on the X display as a user would (the window's close
    // button); how many there were. The prompts then end as dismissed.
    static int closePromptWindows();
    // How many of the keyring's prompt windows are shown on the X display.
    static int promptWindowCount();
    // The keyring starts its prompter through the bus; without the display in the bus's activation
    // environment the prompter could not show itself and a write needing it would simply fail. What
    // went wrong, or nothing.
    static QString letPromptsShowOnTheDisplay();

private:
    static int forEachPromptWindow(bool close);
    bool openSession();

    QString m_session;
    QString m_label;
    QString m_collection;
    QString m_previousDefault;
    QString m_error;
};

} // namespace pendra::test
