#pragma once
// A list of nicknames the user keeps (whom to ignore, whom to ban), kept in settings and read
// by the views and the ban's address set. Nicknames match as our hub tells members apart
// (settings/nickname_key.h): a pest listed as "pest" who comes back as "PEST" is still listed.
//
// Threads: UI thread only. ClientState holds the lists by value (it is not copyable anyway);
// a thread that needs the list reads what `changed` hands over, never the list itself.
#include <QObject>
#include <string>
#include <vector>

namespace zandrel {

class NicknameList : public QObject {
    Q_OBJECT
  public:
    bool contains(const std::string& nickname) const;
    // Adds a nickname not yet listed (in any spelling of it); returns false (and changes nothing)
    // for one already listed, an empty one or bytes that are not UTF-8 (no hub sends such a
    // nickname, and the settings file keeps the list as JSON text).
    bool add(const std::string& nickname);
    void remove(const std::string& nickname);
    // In the order they were added.
    std::vector<std::string> nicknames() const;
    // Replaces the list; nicknames that add() refuses are dropped, repeats kept once.
    void set(std::vector<std::string> nicknames);

  Q_SIGNALS:
    void changed();

  private:
    std::vector<std::string>::const_iterator find(const std::string& nickname) const;

    std::vector<std::string> nicknames_;
};

}  // namespace zandrel
