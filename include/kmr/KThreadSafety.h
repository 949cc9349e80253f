#pragma once

/// Annotations that let Clang's thread-safety analysis (-Wthread-safety) check at compile time
/// which lock guards what. Other compilers see nothing.
///
/// A lock type is a capability; a field says which capability guards it; a function says which
/// capabilities it needs held, must not be called under, takes or gives back. An object that holds
/// a lock for its scope is a scoped capability: its constructor takes, its destructor gives back.
#if defined(__clang__)
#define KMR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KMR_THREAD_ANNOTATION(x)
#endif

/// Marks a class whose objects are locks; `name` is what the analysis calls them.
#define KMR_CAPABILITY(name) KMR_THREAD_ANNOTATION(capability(name))
/// Marks a class that holds a lock from its construction to its destruction.
#define KMR_SCOPED_CAPABILITY KMR_THREAD_ANNOTATION(scoped_lockable)

/// A field that may be used only while `lock` is held.
#define KMR_GUARDED_BY(lock) KMR_THREAD_ANNOTATION(guarded_by(lock))
/// A pointer whose target may be used only while `lock` is held.
#define KMR_PT_GUARDED_BY(lock) KMR_THREAD_ANNOTATION(pt_guarded_by(lock))

/// A function that its caller calls with these locks held.
#define KMR_REQUIRES(...) KMR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
/// A function that takes these locks itself, so its caller must not hold them.
#define KMR_EXCLUDES(...) KMR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
/// A function that returns with these locks held; with none named, the object itself.
#define KMR_ACQUIRE(...) KMR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
/// A function that gives back these locks; with none named, the object itself.
#define KMR_RELEASE(...) KMR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

/// A function that tells the analysis that the caller holds these locks, where it cannot see them
/// taken: in a callback that its caller makes under a lock, say.
#define KMR_ASSERT_CAPABILITY(...) KMR_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))

/// A function that returns a reference or pointer to this lock.
#define KMR_RETURN_CAPABILITY(lock) KMR_THREAD_ANNOTATION(lock_returned(lock))

/// A function whose body the analysis cannot follow. Its comment says why.
#define KMR_NO_THREAD_SAFETY_ANALYSIS KMR_THREAD_ANNOTATION(no_thread_safety_analysis)
