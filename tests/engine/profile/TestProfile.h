// A profile object the engine tests can construct: the abstract operations
// belong to later classes and do nothing here.
#pragma once

#include "engine/profile/SyncProfileInfoClass.h"

class TestProfile : public tSyncProfileInfo {
 public:
  using tSyncProfileInfo::tSyncProfileInfo;
  void ReadFromEditor(void*) override {}
  void ShowInEditor(void*) override {}
  bool Run(bool, bool, bool, bool, int32_t) override { return false; }
  void MakeRelativeLeft(WideString& Result, const WideString& Path, int32_t) override { Result = Path; }
  void MakeRelativeRight(WideString& Result, const WideString& Path, int32_t) override { Result = Path; }
};
