// A profile object the engine tests can construct: the abstract operations
// belong to later classes and do nothing here.
#pragma once

#include "engine/SyncProfileBaseClass.h"

class TestProfile : public tSyncProfileBase {
 public:
  using tSyncProfileBase::tSyncProfileBase;
  void ReadFromEditor(void*) override {}
  void ShowInEditor(void*) override {}
  bool Run(bool, bool, bool, bool, int32_t) override { return false; }
  void MakeRelativeLeft(WideString& Result, const WideString& Path, int32_t) override { Result = Path; }
  void MakeRelativeRight(WideString& Result, const WideString& Path, int32_t) override { Result = Path; }
};
