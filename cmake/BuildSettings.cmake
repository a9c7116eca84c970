# Host names and download locations are build settings, compiled into build_settings.h.
# A release build overrides them with -D...; tests point the services at loopback through
# ordinary settings instead.
set(VOXLARK_OPENAI_HOST "api.openai.com" CACHE STRING "OpenAI public API host")
set(VOXLARK_GROQ_HOST "api.groq.com" CACHE STRING "Groq public API host")
set(VOXLARK_OPENROUTER_HOST "openrouter.ai" CACHE STRING "OpenRouter public API host")
set(VOXLARK_SAKURA_HOST "api.ai.sakura.ad.jp" CACHE STRING "Sakura AI Engine public API host")
set(VOXLARK_AZURE_DOMAIN ".openai.azure.com" CACHE STRING "Azure OpenAI service domain (after the resource name)")
set(VOXLARK_WEBSITE_URL "https://voxlark.example" CACHE STRING "Voxlark's web address (HTTP-Referer)")
# Reverse-DNS application id on Voxlark's own domain: the desktop entry, AppStream and icon
# names, the autostart entry and QGuiApplication::desktopFileName.
set(VOXLARK_APP_ID "example.voxlark.Voxlark" CACHE STRING "Application id (reverse DNS of the product's domain)")
set(VOXLARK_UPDATE_SERVER "https://updates.voxlark.example" CACHE STRING "Update server base (version.json lives under it)")

# Offline engine (whisper.cpp) release archive.
set(VOXLARK_WHISPER_RELEASE_BASE "https://github.com/ggml-org/whisper.cpp/releases/download/v1.8.3" CACHE STRING "whisper.cpp release folder")
set(VOXLARK_WHISPER_WIN_ARCHIVE "whisper-bin-x64.zip" CACHE STRING "Windows engine archive name")
set(VOXLARK_WHISPER_WIN_ARCHIVE_SHA256 "d824b1e37599f882b396e73f1ee0bfd5d0529f700314c48311dcbd00b803321d" CACHE STRING "SHA-256 of the Windows engine archive")
set(VOXLARK_WHISPER_LINUX_ARCHIVE_URL "" CACHE STRING "Full URL of a Linux engine archive (empty: use whisper-cli from PATH)")
set(VOXLARK_WHISPER_LINUX_ARCHIVE_SHA256 "" CACHE STRING "SHA-256 of the Linux engine archive")
set(VOXLARK_WHISPER_MODEL_BASE "https://huggingface.co/ggerganov/whisper.cpp/resolve/main" CACHE STRING "Model download base")
# Pinned SHA-256 of each published model file (checked after every model download).
set(VOXLARK_WHISPER_MODEL_SHA256_TINY "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21" CACHE STRING "SHA-256 of ggml-tiny.bin")
set(VOXLARK_WHISPER_MODEL_SHA256_BASE "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe" CACHE STRING "SHA-256 of ggml-base.bin")
set(VOXLARK_WHISPER_MODEL_SHA256_SMALL "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b" CACHE STRING "SHA-256 of ggml-small.bin")
set(VOXLARK_WHISPER_MODEL_SHA256_MEDIUM "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208" CACHE STRING "SHA-256 of ggml-medium.bin")
set(VOXLARK_WHISPER_MODEL_SHA256_LARGE_V3 "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2" CACHE STRING "SHA-256 of ggml-large-v3.bin")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
