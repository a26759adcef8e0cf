// The switches that change while the door runs (line mode, leaving, commit, transcript,
// colours, prompt mode, debug, the caller being online), each with a named setter. Start-up sets
// their first values from the options; commands, sysop keys and the carrier watch change them.
#pragma once

#include <cstdint>

namespace door {

class Toggles {
  public:
    bool leaving() const { return leaving_; }
    void requestLeave() { leaving_ = true; }

    bool lineMode() const { return lineMode_; }
    void setLineMode(bool on) { lineMode_ = on; }

    bool mono() const { return mono_; }
    void setMono(bool on) { mono_ = on; }

    // The automatic switch to line mode once enough callers share the room.
    bool autoLine() const { return autoLine_; }
    void setAutoLine(bool on) { autoLine_ = on; }

    // Every posted line committed to disk.
    bool commit() const { return commit_; }
    void setCommit(bool on) { commit_ = on; }

    bool transcript() const { return transcript_; }
    void setTranscript(bool on) { transcript_ = on; }

    // The graphics mode: which row of the terminal codec table the caller gets.
    uint8_t graphics() const { return graphics_; }
    void setGraphics(uint8_t mode) { graphics_ = mode; }

    uint8_t promptMode() const { return promptMode_; }
    void setPromptMode(uint8_t mode) { promptMode_ = mode; }

    bool debug() const { return debug_; }
    void setDebug(bool on) { debug_ = on; }

    // A remote caller is online on the line (cleared for good on carrier loss).
    bool remote() const { return remote_; }
    void setRemote(bool on) { remote_ = on; }

    bool questionnaire() const { return questionnaire_; }
    void setQuestionnaire(bool on) { questionnaire_ = on; }

    // The caller's terminal shows UTF-8: every CP437 byte goes out as its character.
    bool utf8() const { return utf8_; }
    void setUtf8(bool on) { utf8_ = on; }

    bool operator==(const Toggles&) const = default;

  private:
    bool leaving_ = false;
    bool lineMode_ = false;
    bool mono_ = false;
    bool autoLine_ = true;
    bool commit_ = false;
    bool transcript_ = false;
    uint8_t graphics_ = 0;
    uint8_t promptMode_ = 3;
    bool debug_ = false;
    bool remote_ = false;
    bool questionnaire_ = false;
    bool utf8_ = false;
};

Toggles& toggles();

}  // namespace door
