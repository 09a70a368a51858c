// Loads the database access library from the build's plug-in directory, as
// the module holder would, and makes data sources from it.
#pragma once

#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "zndac.h"

namespace znb::testing {

inline DacCreateDataSourceFn dacEntryPoint() {
  static DacCreateDataSourceFn entry = [] {
    const std::string path = std::string(ZNB_BINARY_DIR) + "/bin/libzndac114.so";
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      ADD_FAILURE() << "cannot load " << path << ": " << ::dlerror();
      return DacCreateDataSourceFn{};
    }
    return reinterpret_cast<DacCreateDataSourceFn>(::dlsym(handle, "dacCreateDataSource"));
  }();
  return entry;
}

// A data source released when the object goes.
class DataSourceHolder {
 public:
  DataSourceHolder() : ds_(dacEntryPoint() != nullptr ? dacEntryPoint()(0) : nullptr) {}
  ~DataSourceHolder() {
    if (ds_ != nullptr) ds_->release();
  }
  DataSourceHolder(const DataSourceHolder&) = delete;
  DataSourceHolder& operator=(const DataSourceHolder&) = delete;
  DacDataSource* operator->() const { return ds_; }
  DacDataSource* get() const { return ds_; }

 private:
  DacDataSource* ds_;
};

}  // namespace znb::testing
