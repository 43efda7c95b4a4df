#pragma once
// Every sentence an error shows a user, in Chinese and in English, keyed by ErrorCode.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/json_writer.h"

namespace tessary {

enum class Language { Chinese, English };

// The sentence of one code. `name` is the code as the page receives it. In `zh` and `en`,
// {detail} stands for Error::detail, {1}, {2} for Error::values, {cause} for the failure
// underneath (told in the same language), and {pairs} for Error::values from the second
// on, taken two by two as "name (description)", with an ellipsis when the first value
// counts more pairs than follow.
struct UserText {
  ErrorCode code;
  std::string_view name;
  std::string_view zh;
  std::string_view en;
};

// The text of `code`; every code has one.
const UserText& user_text(ErrorCode code);

// The sentence `error` shows a user in `language`.
std::string error_text(const Error& error, Language language = Language::Chinese);

// The code whose `name` is `name`, if any.
const UserText* user_text_named(std::string_view name);

// `error` as the page receives it, in both languages for the page to choose from:
// {"code":name,"en":text,"zh":text}.
void write_user_error(JsonWriter& w, const Error& error);

// Every entry of the table, in code order (for tests and for whoever lists them).
std::span<const UserText> user_texts();

// Sentences shown outside an error: the status of a change waiting to sync, the command
// line's progress. {1}, {2} stand for `values`.
enum class MessageText { WaitingToSync, ImportProgress };
std::string message_text(MessageText which, Language language,
                         std::initializer_list<std::string_view> values = {});

// The words the core hands to the desktop's own dialogs.
enum class DialogText { BackupFolderTitle };
std::string_view dialog_text(DialogText which, Language language);

// The words of the desktop program's own windows, tray menu and dialogs, which follow the
// language of the settings as the page does.
enum class ShellText {
  TrayQuick,
  TrayOpen,
  TrayQuit,
  MainWindowTitle,
  QuickWindowTitle,
  SaveFileTitle,
  // The editing entries of a window's context menu.
  EditUndo,
  EditRedo,
  EditCut,
  EditCopy,
  EditPaste,
  EditPasteAsText,
  EditSelectAll,
  EditCopyImage,
  EditCopyImageAddress,
};
std::string_view shell_text(ShellText which, Language language);

}  // namespace tessary
