# Deployment settings. The defaults lie under a reserved domain, so that an unconfigured build sends nothing
# to a stranger. Each setting becomes a constant of src/base/settings.h, generated into the build folder.
set(ZORVI_WEB_DOMAIN "zorvi.example" CACHE STRING "Web domain of the clinical application and its services")
set(_d "${ZORVI_WEB_DOMAIN}")

set(ZORVI_APP_ORIGIN "https://app.${_d}" CACHE STRING "Production application origin")
set(ZORVI_EXT_ORIGIN "https://ext.${_d}" CACHE STRING "Production extension origin")
set(ZORVI_TOOLBAR_ORIGIN "https://beta.toolbar.${_d}" CACHE STRING "Production toolbar origin")
set(ZORVI_PREPROD_APP_ORIGIN "https://app.preprod.${_d}" CACHE STRING "Pre-production application origin")
set(ZORVI_PREPROD_EXT_ORIGIN "https://ext.preprod.${_d}" CACHE STRING "Pre-production extension origin")
set(ZORVI_PREPROD_TOOLBAR_ORIGIN "https://beta.toolbar.preprod.${_d}" CACHE STRING "Pre-production toolbar origin")

set(ZORVI_AUDIT_HOST "audit.${_d}" CACHE STRING "Audit-log store host")
set(ZORVI_VISION_HOST "vision.${_d}" CACHE STRING "Vision interop host")
set(ZORVI_ITK_HOST "itk.${_d}" CACHE STRING "ITK endpoint host")
set(ZORVI_UPDATE_HOST "updates.${_d}" CACHE STRING "Primary update feed host")
set(ZORVI_UPDATE_FALLBACK_HOST "releases.${_d}" CACHE STRING "Fallback update feed host")

set(ZORVI_ITK_TEST_ADDRESS "127.0.0.1" CACHE STRING "ITK test address")
option(ZORVI_ITK_VERIFY_CERTIFICATE "Check the ITK endpoint's certificate" ON)
set(ZORVI_SUPPORT_CONTACT "support@${_d}" CACHE STRING "Support contact shown to users")

set(ZORVI_MANIFEST_PUBLIC_KEY "" CACHE STRING "Ed25519 public key of the release manifests, as PEM with \\n for its line breaks")
set(ZORVI_PUBLISHER_NAME "Zorvi" CACHE STRING "Publisher name")
set(ZORVI_SHELL_VERSION "2.0.9" CACHE STRING "Version of the desktop program")
set(ZORVI_LAUNCHER_VERSION "2.0.0" CACHE STRING "Version of the launcher")
set(ZORVI_WEBVIEW2_LOADER "" CACHE FILEPATH "WebView2Loader.dll to ship beside Zorvi.exe")

if(ZORVI_ITK_VERIFY_CERTIFICATE)
  set(ZORVI_ITK_VERIFY_CERTIFICATE_VALUE true)
else()
  set(ZORVI_ITK_VERIFY_CERTIFICATE_VALUE false)
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${CMAKE_BINARY_DIR}/generated/base/settings.h @ONLY)
