// libkasalink.so loaded, used, unloaded and loaded again starts with the
// link state of a fresh load: dlclose really unloads it.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using GetRSIdFn = int32_t (*)();
using InitFPportFn = int32_t (*)(int32_t, int32_t);
using SetPortDeviceFn = int32_t (*)(int32_t, const char*);

template <typename Fn>
Fn symbol(void* library, const char* name) {
    return reinterpret_cast<Fn>(dlsym(library, name));
}

TEST(LinkReload, AReloadedLibraryStartsWithTheStateOfAFreshLoad) {
    void* first = dlopen(KASALINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr) << dlerror();
    auto getRSId = symbol<GetRSIdFn>(first, "GetRSId");
    auto initFPport = symbol<InitFPportFn>(first, "InitFPport");
    auto setPortDevice = symbol<SetPortDeviceFn>(first, "SetPortDevice");
    ASSERT_TRUE(getRSId && initFPport && setPortDevice);
    EXPECT_EQ(getRSId(), 0);
    ASSERT_EQ(setPortDevice(1, "/nonexistent/kasalink-reload-test"), 0);
    EXPECT_EQ(initFPport(1, 19200), -1);
    EXPECT_EQ(getRSId(), -1); // the failed open's handle is kept: state to lose on unload
    ASSERT_EQ(dlclose(first), 0);

    // Still loaded would mean a GNU-unique symbol (or another NODELETE cause).
    EXPECT_EQ(dlopen(KASALINK_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr) << "dlclose left the library loaded";

    void* second = dlopen(KASALINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr) << dlerror();
    auto getRSIdAgain = symbol<GetRSIdFn>(second, "GetRSId");
    ASSERT_NE(getRSIdAgain, nullptr);
    EXPECT_EQ(getRSIdAgain(), 0) << "the reloaded library kept the old link state";
    dlclose(second);
}

} // namespace
