/*
 * Gives each test derived from the fixture its own registry store, held by a ScopedRegistry from
 * SetUp until TearDown. Tests read the store's location from folder and seed values through
 * PutRaw, which goes straight to RegistryStore, so a test can store a type and bytes of its
 * choosing.
 */
#pragma once
// A registry store in a fresh temporary folder for one test.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "RegistryStore.h"
#include "ScopedRegistry.h"

class TempRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        m_registry = std::make_unique<ScopedRegistry>();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs without a
        // folder; TearDown still runs.
        ASSERT_FALSE(m_registry->folder().empty());
        folder = m_registry->folder();
    }
    void TearDown() override { m_registry.reset(); }

    // Writes a value with the given type and bytes, creating its key.
    static void PutRaw(RegistryStore::Handle root, const std::string& key, const std::string& name,
                       uint32_t type, const std::string& bytes) {
        RegistryStore::Handle h = RegistryStore::InvalidHandle;
        // ASSERT_EQ returns only from PutRaw; the calling test carries on unless it checks
        // HasFatalFailure.
        ASSERT_EQ(
            RegistryStore::CreateKey(root, key.c_str(), 0, nullptr, 0, 0x3F, nullptr, &h, nullptr),
            0);
        ASSERT_EQ(RegistryStore::SetValue(h, name.c_str(), 0, type,
                                          reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<uint32_t>(bytes.size())),
                  0);
        RegistryStore::CloseKey(h);
    }

    std::string folder;

  private:
    std::unique_ptr<ScopedRegistry> m_registry;
};
