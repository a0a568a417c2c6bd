// The slideshow view: each photo the station announces, full screen, cross-faded.
"use strict";

const frames = [document.getElementById("a"), document.getElementById("b")];
let front = 0;

function show(slide) {
  const back = frames[1 - front];
  const size = Math.max(window.screen.width, window.screen.height, 1280);
  back.onload = () => {
    document.getElementById("waiting").hidden = true;
    back.classList.add("shown");
    frames[front].classList.remove("shown");
    front = 1 - front;
    document.getElementById("caption").textContent = slide.name;
  };
  back.src = "/api/image?size=" + size + "&path=" + encodeURIComponent(slide.imagePath);
}

document.body.addEventListener("click", () => {
  if (!document.fullscreenElement) document.documentElement.requestFullscreen().catch(() => {});
});

const events = new EventSource("/api/events");
events.addEventListener("slide", (event) => show(JSON.parse(event.data)));
