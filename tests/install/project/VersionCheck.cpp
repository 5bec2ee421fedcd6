/*
 * Holds the installed SDK's version macros against the PACKAGE_VERSION_ macros, nearly all of it
 * while compiling, so a wrong number stops the build. Only the string is left for
 * versionStringMatchesPackage() to compare at run time.
 */
#include <VornServerSdk/VornServerSdkVersion.h>

#include <cstring>

static_assert(VORN_SERVER_SDK_VERSION_MAJOR == PACKAGE_VERSION_MAJOR, "major version differs");
static_assert(VORN_SERVER_SDK_VERSION_MINOR == PACKAGE_VERSION_MINOR, "minor version differs");
static_assert(VORN_SERVER_SDK_VERSION_PATCH == PACKAGE_VERSION_PATCH, "patch version differs");
static_assert(VORN_SERVER_SDK_VERSION
                  == VORN_SERVER_SDK_VERSION_CHECK(PACKAGE_VERSION_MAJOR, PACKAGE_VERSION_MINOR,
                                                   PACKAGE_VERSION_PATCH),
              "VORN_SERVER_SDK_VERSION differs from VORN_SERVER_SDK_VERSION_CHECK of the parts");
// The second pair catches weights that let minor or patch spill over: 0.9.9 must stay below 1.0.0.
static_assert(VORN_SERVER_SDK_VERSION_CHECK(0, 1, 0) < VORN_SERVER_SDK_VERSION_CHECK(0, 1, 1)
                  && VORN_SERVER_SDK_VERSION_CHECK(0, 9, 9)
                      < VORN_SERVER_SDK_VERSION_CHECK(1, 0, 0),
              "VORN_SERVER_SDK_VERSION_CHECK does not order versions");

bool versionStringMatchesPackage()
{
    return std::strcmp(VORN_SERVER_SDK_VERSION_STRING, PACKAGE_VERSION_STRING) == 0;
}
