// The transcription and LLM provider catalogues and the default prompt sets.
#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "utils/llm_providers.h"
#include "utils/providers.h"

namespace voxlark {
namespace {

// Pins the provider lists and the prompt sets to literal copies held in the tests, so a changed
// entry, wording or position in the program fails until the expectation changes with it. The
// transcription tests walk the list from API_PROVIDERS() and check that lookups by key and by enum
// member lead back to the same entries, then cover the fallbacks for unknown keys. The LLM test
// does the like for its own, shorter list. The prompt tests compare the JSON from
// get_default_prompts with the expected texts and with the tables behind it, and finally alter one
// result to show that later calls are unaffected. The tests share no variables and need no order
// among themselves.
TEST(ProviderCatalogue, KeysInOrderWithTheirFields) {
  struct Row {
    APIProvider member;
    const char* key;
    const char* name;
    bool requires_key;
    const char* env;  // nullptr: none
    std::vector<std::string> models;
  };
  // Row order is part of the expectation: row i is compared with catalogue entry i, so moving a
  // provider in the catalogue fails here even when its fields are unchanged.
  const std::vector<Row> rows{
      {APIProvider::OPENAI, "openai", "OpenAI", true, "OPENAI_API_KEY", {"whisper-1"}},
      {APIProvider::AZURE, "azure", "Azure OpenAI", true, "AZURE_OPENAI_API_KEY", {"whisper"}},
      {APIProvider::GROQ,
       "groq",
       "Groq",
       true,
       "GROQ_API_KEY",
       {"whisper-large-v3", "whisper-large-v3-turbo", "distil-whisper-large-v3-en"}},
      {APIProvider::OPENROUTER, "openrouter", "OpenRouter", true, "OPENROUTER_API_KEY", {"openai/whisper-1"}},
      {APIProvider::SAKURA, "sakura", "さくらのAI Engine", true, "SAKURA_AI_TOKEN", {"whisper-large-v3-turbo"}},
      {APIProvider::LOCAL, "local", "Local Server", false, nullptr, {"default"}},
      {APIProvider::CUSTOM, "custom", "Custom (OpenAI Compatible)", true, nullptr, {"whisper-1", "whisper-large-v3"}},
      {APIProvider::OFFLINE,
       "offline",
       "Offline (whisper.cpp)",
       false,
       nullptr,
       {"tiny", "base", "small", "medium", "large"}},
  };
  // Bound by reference, not copied, because the loop compares addresses of these elements with
  // what the lookups return; a copy would have other addresses.
  const auto& catalogue = API_PROVIDERS();
  // Has to be an ASSERT: the loop indexes the catalogue by the row count, and a shorter catalogue
  // would be read past its end.
  ASSERT_EQ(catalogue.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].key);
    EXPECT_EQ(catalogue[i].key, rows[i].key);
    EXPECT_EQ(catalogue[i].name, rows[i].name);
    EXPECT_EQ(catalogue[i].requires_key, rows[i].requires_key);
    // The free function answers from the key alone, so it is checked against the same expected
    // flag as the field to keep the two from drifting apart.
    EXPECT_EQ(provider_requires_key(rows[i].key), rows[i].requires_key);
    EXPECT_EQ(catalogue[i].key_env_var.has_value(), rows[i].env != nullptr);
    if (rows[i].env) {
      EXPECT_EQ(*catalogue[i].key_env_var, rows[i].env);
    }
    // Vector equality covers order as well as content, so swapping "tiny" and "base" for the
    // offline provider would fail.
    EXPECT_EQ(catalogue[i].models, rows[i].models);
    // The lookup returns an optional. An empty one compares unequal to a member, so a key that is
    // not recognised shows up as an ordinary failure.
    EXPECT_EQ(provider_from_key(rows[i].key), rows[i].member);
    EXPECT_EQ(provider_key(rows[i].member), rows[i].key);
    // Pointer identity is the point here: the lookup by key, and the one by member below, must
    // hand out the catalogue's own entry rather than an equal copy.
    EXPECT_EQ(find_provider(rows[i].key), &catalogue[i]);
    EXPECT_EQ(&provider_info(rows[i].member), &catalogue[i]);
    EXPECT_EQ(provider_display_name(rows[i].key), rows[i].name);
  }
}

// What each provider needs besides key and model, as the forms, the wizard and the service
// read it: its own settings, its connection test, the offline engine, the wizard's texts.
TEST(ProviderCatalogue, EachProviderSaysWhatItNeeds) {
  struct Row {
    const char* key;
    ProviderFields fields;
    ConnectionTest test;
    const char* models_path;  // "" unless the test reads a models listing
    bool offline_engine;
    const char* setup_model;  // nullptr: the first catalogue model
    const char* help_text;    // nullptr: an empty help label
  };
  const Row rows[] = {
      {"openai", ProviderFields::None, ConnectionTest::ModelsListing, "/v1/models", false, nullptr,
       "wizard.api.help.openai"},
      {"azure", ProviderFields::Azure, ConnectionTest::AzureNames, "", false, nullptr, "wizard.api.help.azure"},
      {"groq", ProviderFields::None, ConnectionTest::ModelsListing, "/openai/v1/models", false, nullptr,
       "wizard.api.help.groq"},
      {"openrouter", ProviderFields::None, ConnectionTest::SettingsOnly, "", false, nullptr, nullptr},
      {"sakura", ProviderFields::None, ConnectionTest::SettingsOnly, "", false, nullptr, "wizard.api.help.sakura"},
      {"local", ProviderFields::LocalServer, ConnectionTest::LocalServer, "", false, nullptr, "wizard.api.help.local"},
      {"custom", ProviderFields::CustomEndpoint, ConnectionTest::TestRecording, "", false, nullptr,
       "wizard.api.help.custom"},
      {"offline", ProviderFields::None, ConnectionTest::OfflineFiles, "", true, "base", "wizard.api.help.offline"},
  };
  // The loop below starts from the expected rows, so a provider added only to the catalogue would
  // go unnoticed without this count.
  ASSERT_EQ(API_PROVIDERS().size(), std::size(rows));
  // Entries are found by key here, so this test does not depend on catalogue order; the test above
  // covers that.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    const ProviderInfo* info = find_provider(row.key);
    // Stops the test at a missing entry, since the lines below dereference the pointer.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->fields, row.fields);
    EXPECT_EQ(provider_fields(row.key), row.fields);
    EXPECT_EQ(info->connection_test, row.test);
    EXPECT_EQ(info->models_path, row.models_path);
    EXPECT_EQ(info->offline_engine, row.offline_engine);
    EXPECT_EQ(provider_uses_offline_engine(row.key), row.offline_engine);
    EXPECT_EQ(info->setup_model.has_value(), row.setup_model != nullptr);
    if (row.setup_model) {
      // Reached only for the offline row: its setup model is "base", while the first model in its
      // list is "tiny", so the choice has to be stored explicitly.
      EXPECT_EQ(*info->setup_model, row.setup_model);
      // The wizard can only preselect a model it offers.
      EXPECT_NE(std::find(info->models.begin(), info->models.end(), *info->setup_model), info->models.end());
    }
    EXPECT_EQ(info->help_text.has_value(), row.help_text != nullptr);
    if (row.help_text) {
      EXPECT_EQ(*info->help_text, row.help_text);
    }
  }
}

TEST(ProviderCatalogue, SakuraNameIsExact) {
  // Japanese and Latin characters with one blank before "Engine".
  EXPECT_EQ(find_provider("sakura")->name,
            "\xE3\x81\x95\xE3\x81\x8F\xE3\x82\x89\xE3\x81\xAE"
            "AI Engine");
}

TEST(ProviderCatalogue, EndpointFormsUseTheBuildHosts) {
  // A std::string, so that + joins text; two plain character pointers cannot be added.
  const std::string https = "https://";
  EXPECT_EQ(find_provider("openai")->endpoint, https + build::OPENAI_HOST + "/v1/audio/transcriptions");
  // The parts in braces are expected literally, as the catalogue holds the form and not a finished
  // address. Nothing stands between {resource} and the domain, so a separating dot can only come
  // from AZURE_DOMAIN itself.
  EXPECT_EQ(find_provider("azure")->endpoint,
            "https://{resource}" + std::string(build::AZURE_DOMAIN) +
                "/openai/deployments/{deployment}/audio/transcriptions?api-version={api_version}");
  EXPECT_EQ(find_provider("groq")->endpoint, https + build::GROQ_HOST + "/openai/v1/audio/transcriptions");
  EXPECT_EQ(find_provider("openrouter")->endpoint, https + build::OPENROUTER_HOST + "/api/v1/audio/transcriptions");
  EXPECT_EQ(find_provider("sakura")->endpoint, https + build::SAKURA_HOST + "/v1/audio/transcriptions");
  EXPECT_EQ(find_provider("local")->endpoint, "http://{host}:{port}/v1/audio/transcriptions");
  // Custom has an endpoint that is present but empty, whereas offline has none at all. Code that
  // tests has_value() sees these two differently.
  EXPECT_EQ(find_provider("custom")->endpoint, "");
  EXPECT_FALSE(find_provider("offline")->endpoint.has_value());
}

TEST(ProviderCatalogue, UnknownKeys) {
  // Matching is exact: "OpenAI" differs from the key "openai" only in case, and "openai " only by
  // a trailing blank, yet both count as unknown.
  for (const char* key : {"", "OpenAI", "whisper", "openai "}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(provider_from_key(key).has_value());
    EXPECT_EQ(find_provider(key), nullptr);
    // An unknown key is echoed back as its own display name, so the empty key gives an empty name.
    EXPECT_EQ(provider_display_name(key), key);
    // Unlike find_provider, which gives null, this lookup falls back to the OpenAI entry and so
    // yields an entry for these keys too.
    EXPECT_EQ(provider_or_openai(key).key, "openai");
    // Nothing is sent for an unknown provider without a key, and it has no settings of its own.
    EXPECT_TRUE(provider_requires_key(key));
    EXPECT_EQ(provider_fields(key), ProviderFields::None);
    EXPECT_FALSE(provider_uses_offline_engine(key));
  }
}

TEST(LlmCatalogue, ProvidersInOrder) {
  const auto& list = LLM_PROVIDERS();
  // The fixed indexes 0 to 2 below rely on this size, hence ASSERT.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].key, "openai");
  EXPECT_EQ(list[0].name, "OpenAI");
  EXPECT_EQ(list[0].endpoint, std::string("https://") + build::OPENAI_HOST + "/v1/chat/completions");
  // The outer parentheses keep the macro from taking the commas inside the braces as separators
  // between its arguments.
  EXPECT_EQ(list[0].models, (std::vector<std::string>{"gpt-4o", "gpt-4o-mini", "o3", "o3-mini", "o1", "o1-mini",
                                                      "gpt-5", "gpt-5-mini", "gpt-4-turbo", "gpt-3.5-turbo"}));
  EXPECT_EQ(list[1].key, "groq");
  EXPECT_EQ(list[1].name, "Groq");
  EXPECT_EQ(list[1].endpoint, std::string("https://") + build::GROQ_HOST + "/openai/v1/chat/completions");
  EXPECT_EQ(list[1].models,
            (std::vector<std::string>{"openai/gpt-oss-20b", "llama-3.3-70b-versatile", "llama-3.1-8b-instant",
                                      "llama-3.2-90b-vision-preview", "mixtral-8x7b-32768", "gemma2-9b-it"}));
  EXPECT_EQ(list[2].key, "custom");
  EXPECT_EQ(list[2].name, "Custom (OpenAI Compatible)");
  // The empty endpoint goes together with the custom_endpoint flag checked below, which is set for
  // this entry alone.
  EXPECT_EQ(list[2].endpoint, "");
  EXPECT_EQ(list[2].models, (std::vector<std::string>{"gpt-4o", "gpt-4o-mini", "gpt-5", "gpt-5-mini"}));
  for (const auto& entry : list) EXPECT_TRUE(entry.requires_key);
  EXPECT_FALSE(list[0].custom_endpoint);
  EXPECT_FALSE(list[1].custom_endpoint);
  EXPECT_TRUE(list[2].custom_endpoint);
  EXPECT_TRUE(llm_provider_has_custom_endpoint("custom"));
  EXPECT_FALSE(llm_provider_has_custom_endpoint("groq"));
  // "offline" is a key of the transcription list only; for the LLM helper it is unknown, and the
  // answer is false rather than an error.
  EXPECT_FALSE(llm_provider_has_custom_endpoint("offline"));
  EXPECT_EQ(llm_provider_from_key("groq"), LLMProvider::GROQ);
  EXPECT_EQ(llm_provider_from_key("custom"), LLMProvider::CUSTOM);
  EXPECT_EQ(llm_provider_from_key("openai"), LLMProvider::OPENAI);
  // The two lists have separate key sets: "azure" here and "sakura" below exist for transcription
  // but must not resolve as LLM providers.
  EXPECT_FALSE(llm_provider_from_key("azure").has_value());
  EXPECT_EQ(llm_provider_key(LLMProvider::GROQ), "groq");
  EXPECT_EQ(find_llm_provider("sakura"), nullptr);
}

TEST(DefaultPrompts, JapaneseAndEnglishSets) {
  const Json ja = get_default_prompts("ja");
  ASSERT_EQ(ja.size(), 5u);
  const std::vector<std::string> ja_names{"丁寧語に変換", "要約する", "メール文面化", "英語に翻訳", "整形する"};
  for (std::size_t i = 0; i < ja_names.size(); ++i) {
    EXPECT_EQ(ja[i]["name"], ja_names[i]);
    // Ties the JSON form to the table it mirrors, entry by entry, while the names are checked
    // against literals.
    EXPECT_EQ(ja[i]["prompt"], DEFAULT_PROMPTS_JA()[i].prompt);
    // Exactly two members, name and prompt; an extra field in the JSON would fail here.
    EXPECT_EQ(ja[i].size(), 2u);
  }
  // Full-width parentheses and middle dot: U+FF08, U+30FB, U+FF09.
  EXPECT_EQ(ja[0]["prompt"],
            "以下の文章を丁寧語\xEF\xBC\x88です\xE3\x83\xBBます調\xEF\xBC\x89に変換してください。"
            "内容は変えずに、文体のみを変更してください。変換後の文章のみを出力してください。");
  EXPECT_EQ(ja[3]["prompt"], "以下の日本語の文章を自然な英語に翻訳してください。翻訳結果のみを出力してください。");

  const std::vector<std::string> en_names{"Make Polite", "Summarize", "Format as Email", "Translate to Japanese",
                                          "Clean Up"};
  // Only the exact code "ja" selects Japanese. The empty string, another language and even "JA" in
  // capitals all give the English set.
  for (const char* language : {"en", "", "fr", "JA"}) {
    SCOPED_TRACE(language);
    const Json en = get_default_prompts(language);
    ASSERT_EQ(en.size(), 5u);
    for (std::size_t i = 0; i < en_names.size(); ++i) EXPECT_EQ(en[i]["name"], en_names[i]);
  }
  EXPECT_EQ(get_default_prompts("en")[1]["prompt"],
            "Please summarize the following text concisely. Capture the key points briefly. Output only the summary.");
  // Leaving the argument out gives the Japanese set, which is not the same as passing an empty
  // string: that gives English, as the loop above shows.
  EXPECT_EQ(get_default_prompts()[0]["name"], "丁寧語に変換");
}

TEST(DefaultPrompts, ExactTexts) {
  // Full texts, with neighbouring literals joined into one string. The first entry has its
  // full-width marks typed directly, where the test above spells them as bytes.
  const std::vector<Prompt> ja{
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
       "ください。意味を変えずに、自然な日本語に直してください。整形後の文章のみを出力してください。"}};
  const std::vector<Prompt> en{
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
       "unnatural parts based on context, and format it to be more readable. Keep the meaning intact while making it "
       "natural. Output only the cleaned up text."}};
  // Both pairs deduce to the same type, a character pointer with a vector of Prompt, which the
  // braced list needs in order to be iterated. The vectors are copied into it.
  for (const auto& [language, want] : {std::pair{"ja", ja}, std::pair{"en", en}}) {
    SCOPED_TRACE(language);
    const Json got = get_default_prompts(language);
    // An ASSERT, because the loop indexes the result by the expected count.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i]["name"], want[i].name);
      EXPECT_EQ(got[i]["prompt"], want[i].prompt);
    }
  }
}

TEST(DefaultPrompts, EachCallGivesAFreshList) {
  // Not const, since this copy is altered in two ways: a member is overwritten and a whole entry
  // removed.
  Json first = get_default_prompts("en");
  first[0]["name"] = "changed";
  // Drops the second prompt and leaves four, so a list shared between calls would show up below as
  // a size of 4 instead of 5.
  first.erase(1);
  const Json second = get_default_prompts("en");
  EXPECT_EQ(second.size(), 5u);
  EXPECT_EQ(second[0]["name"], "Make Polite");
  // Checks the table itself too, as a change that reached it would spoil the defaults for later
  // callers.
  EXPECT_EQ(DEFAULT_PROMPTS_EN()[0].name, "Make Polite");
}

}  // namespace
}  // namespace voxlark
