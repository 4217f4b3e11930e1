// The alarm played from memory through GStreamer, on a task of its own: each request stops the
// sound still playing and starts the new one; a finished sound gives the audio device back.
#include <gio/gio.h>
#include <gst/gst.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/alarme.h"
#include "shell/shell.h"

namespace tarvex {
namespace {

struct Tocador {
  std::mutex mu;
  std::condition_variable cv;
  int pedidos = 0;
};

Tocador& tocador() {
  static Tocador* t = new Tocador;  // never destroyed: any task may ask for the sound
  return *t;
}

GstElement* novoTubo() {
  GError* erro = nullptr;
  GstElement* tubo = gst_parse_launch(
      "giostreamsrc name=fonte ! wavparse ! audioconvert ! audioresample ! autoaudiosink", &erro);
  if (erro) {  // a missing element: no sound rather than half a pipeline
    g_error_free(erro);
    if (tubo) gst_object_unref(tubo);
    return nullptr;
  }
  if (!tubo) return nullptr;
  gst_object_set_name(GST_OBJECT(tubo), "alarme");
  const std::string_view som = SomAlarme();
  GInputStream* entrada = g_memory_input_stream_new_from_data(som.data(), som.size(), nullptr);
  GstElement* fonte = gst_bin_get_by_name(GST_BIN(tubo), "fonte");
  if (fonte) {
    g_object_set(fonte, "stream", entrada, nullptr);
    gst_object_unref(fonte);
  }
  g_object_unref(entrada);
  return tubo;
}

void para(GstElement*& tubo) {
  if (!tubo) return;
  gst_element_set_state(tubo, GST_STATE_NULL);
  gst_object_unref(tubo);
  tubo = nullptr;
}

// While a sound plays its end is looked for this often (the bus is polled, not waited on).
constexpr auto kPassoTocando = std::chrono::milliseconds(50);

[[noreturn]] void laco() {
  auto& t = tocador();
  GstElement* tubo = nullptr;
  for (;;) {
    {
      std::unique_lock trava(t.mu);
      if (tubo) {
        t.cv.wait_for(trava, kPassoTocando, [&] { return t.pedidos > 0; });
      } else {
        t.cv.wait(trava, [&] { return t.pedidos > 0; });
      }
      if (t.pedidos > 0) {
        t.pedidos = 0;
        trava.unlock();
        para(tubo);
        tubo = novoTubo();
        if (tubo && gst_element_set_state(tubo, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
          para(tubo);
        }
        continue;
      }
    }
    GstBus* bus = gst_element_get_bus(tubo);
    GstMessage* m =
        gst_bus_pop_filtered(bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
    if (m) {
      gst_message_unref(m);
      para(tubo);
    }
  }
}

}  // namespace

void tocarAlarme() {
  static const bool pronto = [] {
    if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
    std::thread(laco).detach();
    return true;
  }();
  if (!pronto) return;
  auto& t = tocador();
  {
    std::lock_guard trava(t.mu);
    ++t.pedidos;
  }
  t.cv.notify_one();
}

}  // namespace tarvex
