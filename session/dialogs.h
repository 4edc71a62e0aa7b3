// The boxes and questions a run puts to the user, and the end of the program: declared
// once, for the session's view (UTF-8 texts, no owner window) and for each window
// program's seam (its own text type and the window a box stands over), through which
// the program shows the real dialogs and the window tests script the answers.
#pragma once

namespace zev {

// The answer to "Zapisać odczytany log?".
enum class SaveChoice { Save, Discard, Cancel };

// `Text`: the texts' type; `Path`: a proposed file's name; `FileAnswer`: what a file
// dialog gives back, which tells a cancel apart from a chosen file; `Owner...`: the
// window a box stands over, when there is one to name.
template <typename Text, typename Path, typename FileAnswer, typename... Owner>
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A warning box (warning icon) and a plain message box titled with the program's
  // name; both wait for the user.
  virtual void Warn(Owner... owner, const Text& title, const Text& text) = 0;
  virtual void Inform(Owner... owner, const Text& text) = 0;
  // A warning that also offers to open the log window (a button captioned
  // `logButton`); true when the user chose it.
  virtual bool WarnOfferingLog(Owner... owner, const Text& title, const Text& text, const Text& logButton) = 0;
  // A yes/no question; true for yes.
  virtual bool Ask(Owner... owner, const Text& title, const Text& question) = 0;
  // Asked before a download or an open replaces a downloaded log that is kept nowhere
  // else: save it first, throw it away, or leave everything as it is. Escape and the
  // close box mean `cancelText`'s.
  virtual SaveChoice AskSaveBeforeReplacing(Owner... owner, const Text& title, const Text& question,
                                            const Text& saveText, const Text& discardText,
                                            const Text& cancelText) = 0;
  // File questions; `filter` is pairs of display text and patterns, "Text (*.a)|*.a|All
  // (*.*)|*.*" (a seam's own syntax where it says so). The save question never asks
  // about replacing a file itself: the session asks that for the name it will really
  // write. For a save, `filter` is the file type the name will get.
  virtual FileAnswer AskSaveFile(Owner... owner, const Text& title, const Path& proposed, const Text& filter) = 0;
  virtual FileAnswer AskOpenFile(Owner... owner, const Text& title, const Path& proposed, const Text& filter) = 0;

  // The program is to end with `status`: the session has released the port. With
  // `now`, at once, without unwinding (a download that did not stop in time still holds
  // the session's objects); otherwise the event loop ends and main returns.
  virtual void EndProgram(int status, bool now) = 0;
};

}  // namespace zev
