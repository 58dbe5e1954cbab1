// The thread with a chosen stack size, over pthreads.
#include "platform/Thread.h"

#include <cerrno>
#include <climits>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

TStackThread::~TStackThread() { Join(); }

void* TStackThread::Trampoline(void* Self) {
  auto* T = static_cast<TStackThread*>(Self);
  {
    std::lock_guard<std::mutex> Lock(T->idMutex_);
    T->tid_ = static_cast<int32_t>(::syscall(SYS_gettid));
  }
  T->idCond_.notify_all();
  T->body_();
  return nullptr;
}

int TStackThread::Start(std::function<void()> Body, size_t StackSize) {
  if (started_) return EBUSY;
  body_ = std::move(Body);
  pthread_attr_t Attr;
  int Err = ::pthread_attr_init(&Attr);
  if (Err == 0) {
    if (StackSize < static_cast<size_t>(PTHREAD_STACK_MIN)) StackSize = PTHREAD_STACK_MIN;
    Err = ::pthread_attr_setstacksize(&Attr, StackSize);
    if (Err == 0) Err = ::pthread_create(&thread_, &Attr, &TStackThread::Trampoline, this);
    ::pthread_attr_destroy(&Attr);
  }
  if (Err != 0) return Err;
  started_ = true;
  return 0;
}

void TStackThread::Join() {
  if (!started_) return;
  ::pthread_join(thread_, nullptr);
  started_ = false;
}

int32_t TStackThread::ThreadId() const {
  auto* Self = const_cast<TStackThread*>(this);
  std::unique_lock<std::mutex> Lock(Self->idMutex_);
  if (!started_) return tid_;
  Self->idCond_.wait(Lock, [Self] { return Self->tid_ != 0; });
  return tid_;
}

bool TStackThread::SetNiceValue(int32_t Nice) {
  if (!started_) return false;
  const int32_t Tid = ThreadId();
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(Tid), Nice) != 0) {
    const int Err = errno;
    return Err == EPERM || Err == EACCES;
  }
  return true;
}

int32_t UsableProcessorCount() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (::sched_getaffinity(0, sizeof Set, &Set) == 0) {
    const int Count = CPU_COUNT(&Set);
    if (Count > 0) return Count;
  }
  const long Online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return Online > 0 ? static_cast<int32_t>(Online) : 1;
}
