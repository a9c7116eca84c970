/*
 * Keeps the built-in chat-completion providers and two sets of default prompts as tables, and
 * answers lookups on them. Each table is built on the first call of its function and then lives
 * until the program ends. Searches by key walk the provider table, while the conversions between
 * key and LLMProvider treat a row's position as the member's number.
 */
#include "utils/llm_providers.h"
#include "base/json.h"

#include <cstddef>

#include "build_settings.h"

namespace voxlark {

// The rows must stand in the order of LLMProvider, because llm_provider_from_key casts a row index
// to a member and llm_provider_key does the reverse. A new provider goes at the same position in
// both.
const std::vector<LLMProviderInfo>& LLM_PROVIDERS() {
  static const std::vector<LLMProviderInfo> catalogue{
      {"openai",
       "OpenAI",
       std::string("https://") + build::OPENAI_HOST + "/v1/chat/completions",
       {"gpt-4o", "gpt-4o-mini", "o3", "o3-mini", "o1", "o1-mini", "gpt-5", "gpt-5-mini", "gpt-4-turbo",
        "gpt-3.5-turbo"},
       true,
       false},
      {"groq",
       "Groq",
       std::string("https://") + build::GROQ_HOST + "/openai/v1/chat/completions",
       {"openai/gpt-oss-20b", "llama-3.3-70b-versatile", "llama-3.1-8b-instant", "llama-3.2-90b-vision-preview",
        "mixtral-8x7b-32768", "gemma2-9b-it"},
       true,
       false},
      {"custom",
       "Custom (OpenAI Compatible)",
       std::string(),
       {"gpt-4o", "gpt-4o-mini", "gpt-5", "gpt-5-mini"},
       true,
       true},
  };
  return catalogue;
}

// The match is exact and case-sensitive: "groq" is found, "Groq" gives nullptr. The pointer leads
// into the static table, so it stays valid and the caller must not delete it.
const LLMProviderInfo* find_llm_provider(std::string_view key) {
  for (const auto& entry : LLM_PROVIDERS()) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// The catalogue lists the members in their order.
std::optional<LLMProvider> llm_provider_from_key(std::string_view key) {
  const auto& list = LLM_PROVIDERS();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // "groq" is found at i = 1, which casts to LLMProvider::GROQ.
    if (list[i].key == key) return static_cast<LLMProvider>(i);
  }
  return std::nullopt;
}

std::string llm_provider_key(LLMProvider provider) {
  // at() throws std::out_of_range for a member without a row instead of reading past the end.
  return LLM_PROVIDERS().at(static_cast<std::size_t>(provider)).key;
}

bool llm_provider_has_custom_endpoint(std::string_view key) {
  const LLMProviderInfo* entry = find_llm_provider(key);
  return entry && entry->custom_endpoint;
}

const std::vector<Prompt>& DEFAULT_PROMPTS_JA() {
  static const std::vector<Prompt> prompts{
      {"丁寧語に変換",
       "以下の文章を丁寧語（です・ます調）に変換してください。内容は変えずに、文体のみを変更してください。変換後の文章"
       "のみを出力してください。"},
      {"要約する",
       "以下の文章を簡潔に要約してください。要点を押さえて短くまとめてください。要約のみを出力してください。"},
      {"メール文面化",
       "以下の内容をビジネスメールの形式に整えてください。適切な挨拶と締めの言葉を含めてください。メール本文のみを出力"
       "してください。"},
      {"英語に翻訳", "以下の日本語の文章を自然な英語に翻訳してください。翻訳結果のみを出力してください。"},
      {"整形する",
       "以下の文章は音声認識による文字起こし結果です。誤認識や不自然な部分を文脈から判断して修正し、読みやすく整形して"
       "ください。意味を変えずに、自然な日本語に直してください。整形後の文章のみを出力してください。"},
  };
  return prompts;
}

// Adjacent literals are joined with nothing between them, so a piece that continues on the next
// line ends in its own space; without it the text would read "style.Output".
const std::vector<Prompt>& DEFAULT_PROMPTS_EN() {
  static const std::vector<Prompt> prompts{
      {"Make Polite",
       "Please convert the following text to a polite, formal tone. Keep the content the same but adjust the style. "
       "Output only the converted text."},
      {"Summarize",
       "Please summarize the following text concisely. Capture the key points briefly. Output only the summary."},
      {"Format as Email",
       "Please format the following content as a professional business email. Include appropriate greeting and "
       "closing. Output only the email body."},
      {"Translate to Japanese",
       "Please translate the following English text into natural Japanese. Output only the translation."},
      {"Clean Up",
       "The following text is a speech-to-text transcription result. Please correct any recognition errors or "
       "unnatural parts based on context, and format it to be more readable. Keep the meaning intact while making "
       "it natural. Output only the cleaned up text."},
  };
  return prompts;
}

Json get_default_prompts(std::string_view language) {
  // The comparison is with the bare code, so a locale name such as "ja_JP" gets the English set.
  const auto& set = language == "ja" ? DEFAULT_PROMPTS_JA() : DEFAULT_PROMPTS_EN();
  Json list = Json::array();
  for (const auto& p : set) list.push_back(Json{{"name", p.name}, {"prompt", p.prompt}});
  return list;
}

}  // namespace voxlark
