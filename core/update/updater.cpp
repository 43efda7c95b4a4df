/*
 * Looks for a newer program at the update service, downloads it, verifies its signature and puts
 * it in place of the running executable. A check stores the announced release under a numeric
 * handle, and download, install and release are then called with that handle. The package goes to
 * a scratch file while the same bytes feed the signature check; it is attached to the release only
 * once verified, which is what install requires. One mutex guards the handle table briefly, while
 * a mutex per release is held through a whole download or install.
 */
#include "core/update/updater.h"

#include <cerrno>
#include <cstring>

#include "core/base/json_writer.h"
#include "core/net/http_client.h"
#include "core/platform/atomic_write.h"
#include "core/platform/program_file.h"
#include "core/platform/write_access.h"
#include "core/update/minisign.h"
#include "core/update/release_document.h"

namespace tessary {

namespace fs = std::filesystem;

namespace {

// A package on disk: a scratch file without a name, so nothing is left behind however the
// program ends, and nobody else can open it.
class PackageFile {
 public:
  // Must succeed before append or read_all, since file_ is null until then.
  Result<void> create() {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    if (ec) return fail(ec.message());
    TRY_ASSIGN(file_, file_system().create_scratch(dir));
    return ok();
  }

  Result<void> append(std::string_view piece) {
    TRY_VOID(file_->write_at(size_, piece));
    // Advances only after a successful write, so size_ is both the next offset and the length
    // read_all expects.
    size_ += piece.size();
    return ok();
  }

  Result<std::string> read_all() const {
    std::string content(size_, '\0');
    TRY_ASSIGN(const size_t n, file_->read_at(0, content.data(), size_));
    // A short read is an error, so a truncated program never reaches install.
    if (n != size_) return fail(ErrorCode::PackageIncomplete);
    return content;
  }

 private:
  std::unique_ptr<ScratchFile> file_;
  size_t size_ = 0;
};

// Packages come over https, or over plain http only from the plain-http development service
// itself (a loopback origin, checked at start): never from another host or port.
bool acceptable_package_url(const std::string& url, const std::string& service_url) {
  if (url.starts_with("https://")) return true;
  // The added slash ends the port: with the service on port 80, a url on port 8000 would otherwise
  // match as a prefix.
  return service_url.starts_with("http://") && url.starts_with(service_url + "/");
}

std::string endpoint_path(const UpdaterConfig& c) {
  return "/api/desktop/update/" + c.target + "/" + c.arch + "/" + c.current_version;
}

}  // namespace

struct Updater::Found {
  Release release;
  std::mutex mutex;                      // one download or install of this release at a time
  std::unique_ptr<PackageFile> package;  // set once downloaded and verified
};

const char* build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  // An empty architecture makes supported() false and check() fail before any request.
  return "";
#endif
}

Updater::Updater(UpdaterConfig config, std::shared_ptr<HttpClient> client)
    : config_(std::move(config)), client_(std::move(client)) {
  // What the last install set aside (Windows: the program that was running then).
  if (!config_.executable.empty()) remove_set_aside_programs(config_.executable);
}

Updater::~Updater() = default;

bool Updater::supported() const {
  // check() does not need the key, so without one a release can still be announced, but download()
  // refuses it.
  if (config_.arch.empty() || config_.public_key_base64.empty()) return false;
  const fs::path folder = config_.executable.parent_path();
  return may_write(config_.executable) && may_write(folder);
}

namespace {

// The client names the sync service when it cannot reach its server; here that server was
// asked about updates.
Result<HttpResponse> about_updates(Result<HttpResponse> answer) {
  // Success and other errors pass through unchanged; the replaced error keeps its detail.
  if (answer || answer.error_code() != ErrorCode::ServiceUnreachable) return answer;
  return fail(ErrorCode::UpdateServiceUnreachable, answer.take_error().detail);
}

}  // namespace

Result<std::string> Updater::check(std::chrono::milliseconds timeout) {
  if (config_.arch.empty()) return fail(ErrorCode::UnsupportedArchitecture);
  TRY_ASSIGN(HttpResponse response,
             about_updates(client_->send(
                 {.method = "GET", .path = endpoint_path(config_), .timeout = timeout})));
  TRY_ASSIGN(std::optional<Release> found,
             read_release(response.status, response.body, config_.current_version));
  // JSON null tells the caller there is no update, and no handle is used up.
  if (!found) return std::string("null");

  auto entry = std::make_shared<Found>();
  entry->release = std::move(*found);
  uint64_t handle = 0;
  {
    // Taken only after the network answer is in, so a slow check does not block other handles.
    // Each successful find adds an entry, even for the same version, which stays until release().
    std::lock_guard lock(mutex_);
    handle = next_handle_++;
    found_[handle] = entry;
  }
  const Release& r = entry->release;
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("handle"), w.integer(static_cast<int64_t>(handle));
  w.key("version"), w.string(r.version);
  w.key("current_version"), w.string(config_.current_version);
  w.key("body"), w.string(r.notes);
  w.key("date"), w.string(r.pub_date);
  // Already JSON text, so it is embedded as it is; w.string would turn it into a quoted string.
  w.key("document"), w.raw(r.document_json);
  w.end_object();
  return out;
}

std::shared_ptr<Updater::Found> Updater::find(uint64_t handle) {
  std::lock_guard lock(mutex_);
  auto it = found_.find(handle);
  // The caller gets shared ownership, so the entry outlives a release() made during its work.
  return it == found_.end() ? nullptr : it->second;
}

Result<void> Updater::download(uint64_t handle) {
  auto entry = find(handle);
  if (!entry) return fail(ErrorCode::UpdateNotFound);
  std::lock_guard lock(entry->mutex);
  // A second caller waits on the lock above, then finds the package here and returns without
  // downloading again.
  if (entry->package) return ok();
  if (config_.public_key_base64.empty()) return fail(ErrorCode::NoUpdateKey);
  TRY_ASSIGN(std::string public_key, decode_base64(config_.public_key_base64));
  const Release& r = entry->release;
  if (!acceptable_package_url(r.url, client_->service_url()))
    return fail(ErrorCode::BadPackageUrl, r.url);
  // Passing the announced version refuses a validly signed package of a different version.
  TRY_ASSIGN(MinisignCheck check, MinisignCheck::start(r.signature, public_key, r.version));
  auto file = std::make_unique<PackageFile>();
  if (auto created = file->create(); !created)
    return fail(ErrorCode::DownloadFailed, created.take_error());
  auto response = about_updates(client_->send({.method = "GET",
                                               .url = r.url,
                                               .max_body_bytes = kMaxPackageBytes,
                                               .sink = [&](std::string_view piece) -> Result<void> {
                                                 check.add(piece);
                                                 return file->append(piece);
                                               }}));
  if (!response) return fail(ErrorCode::DownloadFailed, response.take_error());
  if (response->status != 200)
    return fail(ErrorCode::DownloadFailed, fail(status_line(response->status)));
  // Must precede the assignment below; on failure the local file is dropped and the release stays
  // undownloaded.
  TRY_VOID(check.finish());
  entry->package = std::move(file);
  return ok();
}

Result<void> Updater::install(uint64_t handle) {
  auto entry = find(handle);
  if (!entry) return fail(ErrorCode::UpdateNotFound);
  std::lock_guard lock(entry->mutex);
  if (!entry->package) return fail(ErrorCode::UpdateNotDownloaded);
  auto content = entry->package->read_all();
  if (!content) return fail(ErrorCode::InstallFailed, content.take_error());
  // The package stays attached, so a failed install can be repeated without another download.
  return replace_executable(config_.executable, *content);
}

Result<void> Updater::release(uint64_t handle) {
  std::lock_guard lock(mutex_);
  // Unknown handles are ignored, and the entry's own mutex is not taken, so this does not wait for
  // a running download.
  found_.erase(handle);
  return ok();
}

Result<void> replace_executable(const fs::path& target, std::string_view content) {
  // The program keeps its permissions; it stays runnable by its owner in any case.
  std::error_code ec;
  const auto old = fs::status(target, ec).permissions();
  // Adds owner read and execute to the old mode: 0644 becomes 0744, while 0755 stays the same. An
  // unreadable mode falls back to 0755.
  const mode_t mode = ec || old == fs::perms::unknown
                          ? 0755
                          : (static_cast<mode_t>(old) & 07777) | 0500;
  remove_stale_temporaries(target, std::chrono::hours(1));
  // The content is written in full before the target is replaced; a failed write returns without
  // reaching that step.
  auto temporary = write_temporary(target, content, mode);
  if (!temporary) return fail(ErrorCode::InstallFailed, temporary.take_error());
  auto placed = put_program_in_place(*temporary, target);
  if (!placed) return fail(ErrorCode::InstallFailed, placed.take_error());
  return ok();
}

}  // namespace tessary
