/* libpng's inflate calls, built into the bundle's libpng (which is compiled with each of
 * them renamed to velmora_png_<name>): they go to the zlib of the process when it has one,
 * as they do for a libpng that is a shared library, and to the bundle's own zlib when it
 * has none. With Node's zlib (Chromium's, with SIMD) a PNG reads in about three quarters
 * of the time zlib 1.2.13 takes; inflating has one result for a stream, so the pixels are
 * the same either way. Compressing stays with the bundle's zlib, whose output the files
 * keep byte for byte. The choice is made once, for the whole process: a stream is always
 * inflated by the zlib that began it.
 */
#define _GNU_SOURCE /* RTLD_DEFAULT */
#include <dlfcn.h>
#include <pthread.h>
#include <zlib.h>

static struct {
  int (*init)(z_streamp, const char*, int);
  int (*init2)(z_streamp, int, const char*, int);
  int (*reset)(z_streamp);
  int (*reset2)(z_streamp, int);
  int (*validate)(z_streamp, int);
  int (*run)(z_streamp, int);
  int (*end)(z_streamp);
} chosen;

static pthread_once_t choice = PTHREAD_ONCE_INIT;

static void choose(void) {
  const char* (*version)(void) = (const char* (*)(void))dlsym(RTLD_DEFAULT, "zlibVersion");
  void* functions[] = {dlsym(RTLD_DEFAULT, "inflateInit_"),    dlsym(RTLD_DEFAULT, "inflateInit2_"),
                       dlsym(RTLD_DEFAULT, "inflateReset"),    dlsym(RTLD_DEFAULT, "inflateReset2"),
                       dlsym(RTLD_DEFAULT, "inflateValidate"), dlsym(RTLD_DEFAULT, "inflate"),
                       dlsym(RTLD_DEFAULT, "inflateEnd")};
  int complete = version != NULL && version()[0] == '1';
  for (unsigned i = 0; i < sizeof functions / sizeof *functions; i++) complete = complete && functions[i] != NULL;
  if (complete) {
    chosen.init = (int (*)(z_streamp, const char*, int))functions[0];
    chosen.init2 = (int (*)(z_streamp, int, const char*, int))functions[1];
    chosen.reset = (int (*)(z_streamp))functions[2];
    chosen.reset2 = (int (*)(z_streamp, int))functions[3];
    chosen.validate = (int (*)(z_streamp, int))functions[4];
    chosen.run = (int (*)(z_streamp, int))functions[5];
    chosen.end = (int (*)(z_streamp))functions[6];
    return;
  }
  chosen.init = inflateInit_;
  chosen.init2 = inflateInit2_;
  chosen.reset = inflateReset;
  chosen.reset2 = inflateReset2;
  chosen.validate = inflateValidate;
  chosen.run = inflate;
  chosen.end = inflateEnd;
}

#define CHOSEN(name) (pthread_once(&choice, choose), chosen.name)

int velmora_png_inflateInit_(z_streamp strm, const char* version, int size) {
  return CHOSEN(init)(strm, version, size);
}
int velmora_png_inflateInit2_(z_streamp strm, int bits, const char* version, int size) {
  return CHOSEN(init2)(strm, bits, version, size);
}
int velmora_png_inflateReset(z_streamp strm) { return CHOSEN(reset)(strm); }
int velmora_png_inflateReset2(z_streamp strm, int bits) { return CHOSEN(reset2)(strm, bits); }
int velmora_png_inflateValidate(z_streamp strm, int check) { return CHOSEN(validate)(strm, check); }
int velmora_png_inflate(z_streamp strm, int flush) { return CHOSEN(run)(strm, flush); }
int velmora_png_inflateEnd(z_streamp strm) { return CHOSEN(end)(strm); }
