#pragma once
// Errors as values: a code that says what failed, and the words of whoever reported it
// (a library, the system, the service) kept apart as detail. The sentence a user reads is
// made from the code by user_texts.h, in either language.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessary {

enum class ErrorCode : uint16_t {
  // A text shown as it is, in both languages: what another library or program said when
  // no sentence of ours names the failure better (the JSON reader naming a field).
  Text,

  // store
  DatabaseFailed,
  DiskFull,
  DatabaseDiskFull,
  NotAVault,
  NewerSchema,
  DamagedRows,
  LimitsExceeded,
  EntryNotFound,
  EntryPurged,
  SavePurgedEntry,
  EntryNotInTrash,

  // platform
  CredentialFileDamaged,
  KeyringUnavailable,
  DataFolderOpenToOthers,

  // command
  StoreUnavailable,
  PoisonedStatusLock,
  MissingEntryId,
  UnknownAction,
  InvalidSettings,
  HotkeyMissingKey,
  HotkeyExtraPlus,
  HotkeyNotAModifier,
  HotkeyRepeatedModifier,
  HotkeyUnknownKey,
  HotkeyNeedsModifier,
  BadBackupRoot,
  BadListQuery,
  NotASnapshotAction,

  // account
  NoNetworkClient,
  ServiceUnreachable,
  AnswerTooLarge,
  BadServiceUrl,
  MissingCaFile,
  BadCallback,
  NoPendingSignIn,
  StateMismatch,
  SignInExpired,
  NoToken,
  ExchangeRefused,
  NoSessionCookie,
  NoAccount,
  BadAccountId,
  SignInFirst,
  SignInToSync,
  AccountSwitched,
  BadAcknowledgement,
  BadAcknowledgedOperation,
  SessionExpired,
  ProtocolIncompatible,
  StillPending,
  RemoteRecordTooLong,
  SyncTimedOut,
  SyncCancelled,
  SyncServiceAnswered,
  SyncPaused,
  SyncPausedBecause,

  // backup
  ExportFormat,
  SaveToFolder,
  SaveToNonFile,
  PendingBeforeUpdate,
  AutomaticBackupFailed,
  NotABackup,
  TooManyRecords,
  InvalidRecord,
  PartlyRestored,

  // update
  BadUpdateKey,
  BadSignatureFormat,
  UnsupportedSignatureAlgorithm,
  UnknownSignatureKey,
  BadTrustedComment,
  SignatureVersionMissing,
  BadPackageSignature,
  UpdateInfoMissing,
  UpdateInfoInvalid,
  UpdateServiceAnswered,
  UpdateServiceUnreachable,
  UpdateInfoUnreadable,
  UpdateInfoNotObject,
  BadUpdateVersion,
  PackageIncomplete,
  UnsupportedArchitecture,
  UpdateNotFound,
  NoUpdateKey,
  BadPackageUrl,
  DownloadFailed,
  InstallFailed,
  UpdateNotDownloaded,

  // service
  TooManyAttempts,
};

struct Error {
  ErrorCode code = ErrorCode::Text;
  // Words that belong to no language of ours: a library's or the system's description, a
  // path, a name. Shown unchanged inside the sentence of `code`.
  std::string detail;
  // Further values the sentence names (counts, versions), in the order it names them.
  std::vector<std::string> values = {};
  // The failure underneath, told in the same language as this one.
  std::shared_ptr<const Error> cause = {};
};

}  // namespace tessary
