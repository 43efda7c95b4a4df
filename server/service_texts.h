#pragma once
// Every text the service answers a request with, in Chinese and in English: the words of its
// pages and the sentences of its JSON errors. The operator's command line and logs keep
// their own texts.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/base/user_texts.h"

namespace tessary::server {

enum class ServiceText {
  // The pages' own words.
  SignInTitle,
  SignUpTitle,
  DownloadsTitle,
  EmailLabel,
  PasswordLabel,
  ChosenPasswordLabel,
  RepeatPasswordLabel,
  CurrentPasswordLabel,
  NewPasswordLabel,
  RepeatNewPasswordLabel,
  SignInButton,
  SignUpButton,
  ChangePassword,
  SignUpLink,
  HaveAccountLink,
  NoDownloads,
  NotFoundTitle,
  NoSuchPage,
  NoSuchFile,
  BackToDownloads,
  // Signing in, signing up and changing the password.
  WrongPassword,
  TooManyAttempts,  // {1}: seconds
  AccountDisabled,
  BadReturnTitle,
  BadReturnText,
  PageExpiredTitle,
  PageExpiredText,
  SignInUnavailableTitle,
  TryAgainLater,
  SignedInTitle,
  ReturningText,
  OpenTessary,
  AlreadySignedInTitle,
  ConnectInAppText,
  SignUpClosedTitle,
  SignUpClosedText,
  InvalidEmail,
  PasswordTooShort,  // {1}: the least number of characters
  PasswordTooLong,
  PasswordsDiffer,
  NewPasswordsDiffer,
  AccountCreated,
  PasswordChangedTitle,
  PasswordChangedText,
  // The JSON API.
  ServiceUnavailable,
  ServiceBusy,
  InternalError,
  RequestTooLarge,
  UnsupportedFormat,
  MissingToken,
  InvalidCredentials,
  SessionExpired,
  // Pushes.
  PushTooLarge,
  StorageFull,
  TooManyPushes,
  PushUnreadable,  // {1}: why
  PushNotObject,
  ProtocolMismatch,
  PushWithoutChanges,
  TooManyChanges,  // {1}: the most changes a push may carry
  EntryTwice,
  RecordsQuotaFull,  // {1}: the most records
  BytesQuotaFull,    // {1}: the most megabytes
  ChangeNotObject,   // {1}: the change's number, from 1, in every Change… text
  ChangeUnreadable,  // {2}: why
  ChangeWithoutOperation,
  ChangeBadSuperseded,  // {2}: the most superseded operations
  ChangeBadExpired,
  ChangeWithoutBase,
  ChangeBadId,
  ChangeBadConflictOf,
  ChangeBadTime,
  ChangeOverLimits,
};

struct ServiceTextEntry {
  ServiceText which;
  std::string_view zh;
  std::string_view en;
};

// The text as written, placeholders ({1}, {2}) included.
std::string_view service_text(ServiceText which, Language language);
// The text with {1}, {2}, … replaced by `values` in order.
std::string service_text(ServiceText which, Language language,
                         std::initializer_list<std::string_view> values);

// Every entry, in enum order.
std::span<const ServiceTextEntry> service_texts();

}  // namespace tessary::server
