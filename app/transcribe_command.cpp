#include "transcribe_command.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "base/json.h"
#include "base/logging.h"
#include "base/paths.h"
#include "core/llm_service.h"
#include "core/transcription.h"
#include "utils/config_manager.h"
#include "utils/dictionary.h"
#include "utils/providers.h"

#include <spdlog/sinks/stdout_sinks.h>

namespace voxlark {

namespace {

constexpr const char* USAGE = "Usage: voxlark transcribe FILE [--prompt-name NAME]";

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// Why the configured provider cannot be used, or nothing when it can.
std::optional<std::string> unusable_provider(const ConfigManager& config) {
  const std::string key = config.get(settings::api::provider);
  const ProviderInfo* info = find_provider(key);
  if (!info) return "Unknown transcription provider '" + key + "' in the configuration";
  if (info->fields == ProviderFields::CustomEndpoint && config.get(settings::api::custom_endpoint).empty()) {
    return "The custom transcription endpoint is not set; set api.custom_endpoint in Settings";
  }
  if (info->requires_key && config.get_api_key(key).empty()) {
    std::string hint = "set one in Settings";
    if (info->key_env_var) hint += " or in " + *info->key_env_var;
    return "No API key for " + info->name + ": " + hint;
  }
  return std::nullopt;
}

// Why the file cannot be sent as a recording, or nothing when it can: only a regular file
// (never a pipe, which would block, or a device, which never ends) that starts with a
// RIFF/WAVE header. Nothing is opened before its type is known.
std::optional<std::string> unusable_audio_file(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path path = utf8_to_path(file);
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return "Audio file not found: " + file;
  if (ec) return "Cannot read audio file: " + file + ": " + ec.message();
  switch (status.type()) {
    case fs::file_type::regular:
      break;
    case fs::file_type::directory:
      return "Cannot read audio file: " + file + " is a folder";
    case fs::file_type::fifo:
      return "Cannot read audio file: " + file + " is a named pipe; give a WAV file";
    case fs::file_type::character:
    case fs::file_type::block:
      return "Cannot read audio file: " + file + " is a device; give a WAV file";
    case fs::file_type::socket:
      return "Cannot read audio file: " + file + " is a socket; give a WAV file";
    default:
      return "Cannot read audio file: " + file + " is not a regular file";
  }
  QFile in(QString::fromStdString(file));
  if (!in.open(QIODevice::ReadOnly)) return "Cannot read audio file: " + file + ": " + in.errorString().toStdString();
  const QByteArray header = in.read(12);
  if (header.size() < 12 || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE") {
    return "Not a WAV file (no RIFF/WAVE header): " + file;
  }
  return std::nullopt;
}

}  // namespace

int run_transcribe_command(const std::vector<std::string>& args) {
  // No application log here: while settings and the dictionary are read, their warnings and
  // errors (an unreadable config.json, say) go to standard error, so the person sees why a
  // run fails. The run's own failure is printed once, by fail().
  auto warnings = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  warnings->set_level(spdlog::level::warn);
  add_log_sink(warnings);
  struct SinkGuard {
    std::shared_ptr<spdlog::sinks::sink> sink;
    void release() {
      if (sink) remove_log_sink(sink);
      sink.reset();
    }
    ~SinkGuard() { release(); }
  } guard{warnings};

  std::optional<std::string> file;
  std::optional<std::string> prompt_name;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--prompt-name") {
      if (i + 1 >= args.size()) return fail("--prompt-name needs a name. " + std::string(USAGE));
      prompt_name = args[++i];
    } else if (args[i].rfind("--", 0) == 0 && args[i] != "--") {
      return fail("Unknown option: " + args[i] + ". " + USAGE);
    } else if (!file) {
      file = args[i];
    } else {
      return fail("Only one file can be transcribed at a time. " + std::string(USAGE));
    }
  }
  if (!file) return fail(USAGE);

  if (auto why = unusable_audio_file(*file)) return fail(*why);

  std::shared_ptr<ConfigManager> config;
  try {
    config = init_config();
    init_dictionary();
  } catch (const std::exception& e) {
    return fail(std::string("Cannot load the configuration: ") + e.what());
  }

  if (auto why = unusable_provider(*config)) return fail(*why);

  // The prompt is looked up before the recording is sent, so a typo costs no request.
  std::optional<std::string> prompt_text;
  if (prompt_name) {
    const Json prompts = config->get(settings::llm::prompts);
    if (prompts.is_array()) {
      for (const auto& p : prompts) {
        if (p.is_object() && p.value("name", Json()).is_string() && p["name"].get<std::string>() == *prompt_name) {
          prompt_text = p.value("prompt", Json()).is_string() ? p["prompt"].get<std::string>() : std::string();
          break;
        }
      }
    }
    if (!prompt_text) return fail("Unknown prompt name: " + *prompt_name);
  }

  TranscriptionService service(config);
  std::optional<LLMService> llm;
  if (prompt_text) llm.emplace(config);
  guard.release();
  const TranscriptionResult result = service.transcribe(*file);
  if (!result.success) return fail(result.error);

  std::string text = result.text;
  if (prompt_text) {
    if (!llm->is_configured()) {
      std::fprintf(stderr, "LLM formatting is not set up (no API key); the text is not formatted\n");
    } else {
      const LLMResult formatted = llm->format_text(text, *prompt_text);
      if (!formatted.success) {
        // The transcript is not lost: it is printed as it came, and the exit code says that
        // the formatting failed.
        std::fprintf(stderr, "LLM formatting failed: %s; the text is not formatted\n", formatted.error.c_str());
        std::fflush(stderr);
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
        return EXIT_NOT_FORMATTED;
      }
      text = formatted.text;
    }
  }
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace voxlark
