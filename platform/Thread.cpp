// TStackThread over pthread_create with an explicit stack size.
#include "platform/Thread.h"

#include <pthread.h>

#include <cerrno>
#include <climits>
#include <utility>

TStackThread::~TStackThread() { Join(); }

void* TStackThread::Trampoline(void* Self) {
  auto* T = static_cast<TStackThread*>(Self);
  T->body_();
  return nullptr;
}

int TStackThread::Start(std::size_t StackBytes, std::function<void()> Body) {
  if (started_) return EINVAL;
  body_ = std::move(Body);
  pthread_attr_t Attr;
  int Err = pthread_attr_init(&Attr);
  if (Err != 0) return Err;
  if (StackBytes < static_cast<std::size_t>(PTHREAD_STACK_MIN)) StackBytes = PTHREAD_STACK_MIN;
  Err = pthread_attr_setstacksize(&Attr, StackBytes);
  pthread_t Handle{};
  if (Err == 0) Err = pthread_create(&Handle, &Attr, &TStackThread::Trampoline, this);
  pthread_attr_destroy(&Attr);
  if (Err != 0) return Err;
  handle_ = static_cast<unsigned long>(Handle);
  started_ = true;
  return 0;
}

void TStackThread::Join() {
  if (!started_) return;
  started_ = false;
  (void)pthread_join(static_cast<pthread_t>(handle_), nullptr);
}
