# Unity builds (-DCORVELLE_UNITY=ON, what CI builds): each target's sources
# are compiled CORVELLE_UNITY_BATCH at a time, one compiler process per
# batch, which parses the headers they share and instantiates the templates
# they share once.
#
# A batch is a run of consecutive sources of its target, numbered in the
# target's source order; a source of CORVELLE_UNITY_ALONE is compiled on its
# own and keeps its place, so that leaving one out never moves the others
# into new batches. A source goes there when a name it keeps to itself (in
# an unnamed namespace, or static) is also one of another source of its
# batch, or a using-directive of an earlier source makes one of its names
# ambiguous: the compiler reports a redefinition or an ambiguous call. A
# source with compile flags of its own is compiled on its own as well.
option(CORVELLE_UNITY "Compile each target's sources in batches (unity build)" OFF)
set(CORVELLE_UNITY_BATCH 8 CACHE STRING "Sources per batch of a unity build")
if(CORVELLE_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a batch each source is an included file, and GCC reports every test
  # fixture of an unnamed namespace there as the base of a class with
  # external linkage (the test), which it accepts in the main file.
  add_compile_options(-Wno-subobject-linkage)
endif()

set(CORVELLE_UNITY_ALONE
    engine/database/SyncIBODatabase_alternates.cpp
    engine/database/SyncIBODatabase_dump.cpp
    engine/database/SyncSimpleMemDatabase.cpp
    engine/prepare/SyncProfilePrepClass_listing.cpp
    engine/prepare/SyncProfilePrepClass_lodestate.cpp
    engine/profile/SyncProfileBaseClass_timerlog.cpp
    engine/profile/SyncProfileInfoClass_export.cpp
    filesystem/MacintoshFile_stat.cpp
    filesystem/SyncFileStuff_listentry.cpp
    foundation/IEDIXML_model.cpp
    foundation/MacServices.cpp
    foundation/NxAnsiStringUtils_compare.cpp
    foundation/NxMacControls_text.cpp
    gui/main/QuickSetup.cpp
    gui/main/SyncJob.cpp
    gui/main/SyncJob_handlers.cpp
    gui/main/SyncJob_options.cpp
    gui/main/SyncJob_pagehandlers.cpp
    gui/main/SyncJob_rules.cpp
    gui/main/SyncMain_manage.cpp
    gui/main/SyncMain_schedulerlink.cpp
    gui/preview/AdvSelectFiles.cpp
    gui/preview/AdvSelectItems.cpp
    gui/preview/WvCheckFolder.cpp
    gui/settings/InfoChoice.cpp
    gui/settings/SyncSafetyConfirmations.cpp
    gui/settings/TarvAbout.cpp
    gui/settings/TarvExternalCopying.cpp
    gui/settings/TarvJobDialogs.cpp
    gui/settings/TarvMoveSettings.cpp
    gui/settings/TarvProgramSettings.cpp
    platform/PosixFs_meta.cpp
    platform/ThrowSite.cpp
    remote/backends/SyncFTP_AmazonDM.cpp
    remote/backends/SyncFTP_AzureDM.cpp
    remote/backends/SyncFTP_BaseDM_listing.cpp
    remote/backends/SyncFTP_CISWebDAVDM.cpp
    remote/backends/SyncFTP_GoogleDM.cpp
    remote/backends/SyncFTP_SSHBase_ls.cpp
    remote/backends/SyncFTP_SSHDM.cpp
    remote/backends/SyncFTP_SecureBlackBoxDM.cpp
    remote/net/NxHttpSynapse.cpp
    remote/net/S3Storage.cpp
    remote/net/httpsend_fetch.cpp
    scheduling/MultiCom.cpp
    scheduling/MultiCom_scheduler.cpp
    scheduling/SpeedLimiter.cpp
    scheduling/SyncScheduler_control.cpp
    scheduling/SyncScheduler_monitors.cpp
    scheduling/SyncScheduler_nextrun.cpp
    scheduling/SyncScheduler_running.cpp
    tests/engine/copy/ConflictRenameTest.cpp
    tests/engine/copy/DurableRenamesTest.cpp
    tests/engine/copy/SliceDigestPoolTest.cpp
    tests/engine/copy/ZIPSliceZippingTest.cpp
    tests/engine/prepare/PrepVersionsTest.cpp
    tests/engine/profile/MaskDifferentialTest.cpp
    tests/host/DestinationEditedRunTest.cpp
    tests/gui/main/UnattendedTrustRunTest.cpp
    tests/gui/main/ZipRunTest.cpp
    tests/gui/main/SftpRunTest.cpp
    tests/engine/prepare/PrepWebSiteTest.cpp
    tests/engine/profile/OptionStringWriterTest.cpp
    tests/engine/profile/ProfileMasksTest.cpp
    tests/engine/profile/SelectionTest.cpp
    tests/engine/run/RunEntryActionsTest.cpp
    tests/engine/run/RunFileOpsTest.cpp
    tests/filesystem/ListingDumpTest.cpp
    tests/filesystem/PathVariablesTest.cpp
    tests/filesystem/SysUtilsWTextTest.cpp
    tests/foundation/ElementLockTest.cpp
    tests/foundation/FileTimesTest.cpp
    tests/foundation/FoldersTest.cpp
    tests/foundation/ReplaceTest.cpp
    tests/foundation/TempFilesTest.cpp
    tests/gui/FolderTreeTest.cpp
    tests/gui/main/RemoteTransferRunTest.cpp
    tests/gui/main/RestoreWizardTest.cpp
    tests/gui/main/ResultsEmailRunTest.cpp
    tests/gui/main/RunFidelityTest.cpp
    tests/gui/main/RunWindowsTest.cpp
    tests/gui/main/TwoWayPromisesRunTest.cpp
    tests/host/LocalProfileEndToEndTest.cpp
    tests/host/LocalProfileKillTest.cpp
    tests/platform/TrashTest.cpp
    tests/remote/BackEndSuiteTest.cpp
    tests/remote/FtpBackEndTest.cpp
    tests/scheduling/RealTimeEventsListTest.cpp
)
list(TRANSFORM CORVELLE_UNITY_ALONE PREPEND ${PROJECT_SOURCE_DIR}/)

# corvelle_unity(TARGET): TARGET's C++ sources in batches.
function(corvelle_unity target)
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_index 0)
  foreach(_source IN LISTS _sources)
    if(NOT _source MATCHES "\\.(cpp|cxx|cc)$")
      continue()
    endif()
    get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${_dir})
    set(_own_flags)
    foreach(_property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(_value ${_path} TARGET_DIRECTORY ${target} ${_property})
      if(_value)
        set(_own_flags 1)
      endif()
    endforeach()
    if(_own_flags)
      continue()
    endif()
    if(NOT _path IN_LIST CORVELLE_UNITY_ALONE)
      math(EXPR _batch "${_index} / ${CORVELLE_UNITY_BATCH}")
      set_source_files_properties(${_path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${target}_${_batch})
    endif()
    math(EXPR _index "${_index} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# corvelle_unity_all(DIR): every library and program defined in DIR and below.
function(corvelle_unity_all dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    get_target_property(_type ${_target} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY" OR _type STREQUAL "EXECUTABLE")
      corvelle_unity(${_target})
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_subdir IN LISTS _subdirs)
    corvelle_unity_all(${_subdir})
  endforeach()
endfunction()
